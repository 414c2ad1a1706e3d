// JSON reading and writing with the program's rules.
//
// Reading is lenient about keys and strict about values: keys match the
// record's keys without regard to letter case, unknown keys are ignored, a
// repeated key's later value wins, a missing member keeps its value, null
// empties a list and leaves a text, number or record unchanged; a value of the
// wrong type, a fraction or out-of-range number for an integer, text that is
// not JSON and anything but white space after the value are errors. Inside
// strings, bytes that are not UTF-8 and unpaired surrogate escapes read as
// U+FFFD; a member the record ignores only has to be JSON.
//
// A record describes itself once, for both directions:
//     template <class V> void campos(V& v) { v("puerto", Puerto); ... }
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/texto.h"

namespace pdv::json {

struct Valor {
    enum class Tipo { Nulo, Booleano, Entero, Natural, Real, Texto, Lista, Objeto };
    Tipo tipo = Tipo::Nulo;
    bool booleano = false;
    std::int64_t entero = 0;
    std::uint64_t natural = 0;
    double real = 0;
    std::string texto;  // also the number as written, for Real
    std::vector<Valor> lista;
    std::vector<std::pair<std::string, Valor>> miembros;  // in order, repeats kept

    // Defined where Valor is complete: clang cannot otherwise instantiate a
    // vector of pairs that hold the type being defined.
    Valor();
    Valor(const Valor&);
    Valor(Valor&&) noexcept;
    Valor& operator=(const Valor&);
    Valor& operator=(Valor&&) noexcept;
    ~Valor();
};

// The whole text must be one JSON value with only white space around it.
[[nodiscard]] Resultado<Valor> analizar(std::string_view texto);
// Only the first JSON value is read; whatever follows it is ignored.
[[nodiscard]] Resultado<Valor> analizarPrimero(std::string_view texto);

namespace detalle {
Error errorDeTipo(std::string_view ruta, std::string_view esperado);
Error errorDeNumero(std::string_view ruta, const Valor& v, std::string_view motivo);
std::string unirRuta(std::string_view ruta, std::string_view clave);
void escribirTexto(std::string& out, std::string_view s);
void nuevaLinea(std::string& out, int nivel, bool sangrado);
}  // namespace detalle

// ---- Reading ----

[[nodiscard]] Error decodificar(const Valor& v, std::string& destino, std::string_view ruta = {});
[[nodiscard]] Error decodificar(const Valor& v, bool& destino, std::string_view ruta = {});
[[nodiscard]] Error decodificar(const Valor& v, Valor& destino, std::string_view ruta = {});

template <std::integral I>
    requires(!std::same_as<I, bool>)
[[nodiscard]] Error decodificar(const Valor& v, I& destino, std::string_view ruta = {}) {
    using L = std::numeric_limits<I>;
    switch (v.tipo) {
        case Valor::Tipo::Nulo:
            return {};
        case Valor::Tipo::Entero:
            if (v.entero < static_cast<std::int64_t>(L::min()) ||
                (v.entero > 0 && static_cast<std::uint64_t>(v.entero) > static_cast<std::uint64_t>(L::max())))
                return detalle::errorDeNumero(ruta, v, "no cabe en el campo");
            destino = static_cast<I>(v.entero);
            return {};
        case Valor::Tipo::Natural:
            if (v.natural > static_cast<std::uint64_t>(L::max()))
                return detalle::errorDeNumero(ruta, v, "no cabe en el campo");
            destino = static_cast<I>(v.natural);
            return {};
        case Valor::Tipo::Real:
            return detalle::errorDeNumero(ruta, v, "no es un número entero");
        default:
            return detalle::errorDeTipo(ruta, "un número entero");
    }
}

template <class T>
[[nodiscard]] Error decodificar(const Valor& v, std::vector<T>& destino, std::string_view ruta = {});

template <class T>
[[nodiscard]] Error decodificarRegistro(const Valor& v, T& destino, std::string_view ruta);

template <class T>
    requires(std::is_class_v<T> && !std::same_as<T, std::string> && !std::same_as<T, Valor>)
[[nodiscard]] Error decodificar(const Valor& v, T& destino, std::string_view ruta = {}) {
    return decodificarRegistro(v, destino, ruta);
}

template <class T>
Error decodificar(const Valor& v, std::vector<T>& destino, std::string_view ruta) {
    if (v.tipo == Valor::Tipo::Nulo) {
        destino.clear();
        return {};
    }
    if (v.tipo != Valor::Tipo::Lista) return detalle::errorDeTipo(ruta, "una lista");
    std::vector<T> nueva;
    nueva.reserve(v.lista.size());
    for (const auto& e : v.lista) {
        nueva.emplace_back();
        if (Error err = decodificar(e, nueva.back(), ruta)) return err;
    }
    destino = std::move(nueva);
    return {};
}

namespace detalle {
// Visits a record's fields and decodes the one member whose key matches.
struct Lector {
    const std::string& clave;
    const Valor& valor;
    std::string_view ruta;
    bool hecho = false;
    Error error;
    template <class F>
    void operator()(std::string_view nombre, F& campo) {
        if (hecho || !igualesSinMayusculas(nombre, clave)) return;
        hecho = true;
        error = decodificar(valor, campo, unirRuta(ruta, nombre));
    }
};
}  // namespace detalle

template <class T>
Error decodificarRegistro(const Valor& v, T& destino, std::string_view ruta) {
    if (v.tipo == Valor::Tipo::Nulo) return {};
    if (v.tipo != Valor::Tipo::Objeto) return detalle::errorDeTipo(ruta, "un objeto");
    for (const auto& [clave, valor] : v.miembros) {
        detalle::Lector l{clave, valor, ruta, false, {}};
        destino.campos(l);
        if (l.error) return l.error;
    }
    return {};
}

// Reads a whole text into an existing record (members left out keep their
// values).
template <class T>
[[nodiscard]] Error leer(std::string_view texto, T& destino) {
    auto v = analizar(texto);
    if (!v) return v.error();
    return decodificar(*v, destino);
}

// Reads only the first JSON value of the text.
template <class T>
[[nodiscard]] Error leerPrimero(std::string_view texto, T& destino) {
    auto v = analizarPrimero(texto);
    if (!v) return v.error();
    return decodificar(*v, destino);
}

// ---- Writing ----

inline void escribirValor(std::string& out, const std::string& s, int, bool) {
    detalle::escribirTexto(out, s);
}
inline void escribirValor(std::string& out, const char* s, int, bool) { detalle::escribirTexto(out, s); }
inline void escribirValor(std::string& out, bool b, int, bool) { out += b ? "true" : "false"; }
template <std::integral I>
    requires(!std::same_as<I, bool>)
void escribirValor(std::string& out, I i, int, bool) {
    out += std::to_string(i);
}
template <class T>
void escribirValor(std::string& out, const std::vector<T>& l, int nivel, bool sangrado);
template <class T>
    requires(std::is_class_v<T> && !std::same_as<T, std::string>)
void escribirValor(std::string& out, const T& r, int nivel, bool sangrado);

template <class T>
void escribirValor(std::string& out, const std::vector<T>& l, int nivel, bool sangrado) {
    if (l.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ',';
        detalle::nuevaLinea(out, nivel + 1, sangrado);
        escribirValor(out, l[i], nivel + 1, sangrado);
    }
    detalle::nuevaLinea(out, nivel, sangrado);
    out += ']';
}

namespace detalle {
struct Escritor {
    std::string& out;
    int nivel;
    bool sangrado;
    bool primero = true;
    template <class F>
    void operator()(std::string_view nombre, const F& campo) {
        if (!primero) out += ',';
        primero = false;
        nuevaLinea(out, nivel + 1, sangrado);
        escribirTexto(out, nombre);
        out += sangrado ? ": " : ":";
        escribirValor(out, campo, nivel + 1, sangrado);
    }
};
}  // namespace detalle

template <class T>
    requires(std::is_class_v<T> && !std::same_as<T, std::string>)
void escribirValor(std::string& out, const T& r, int nivel, bool sangrado) {
    out += '{';
    detalle::Escritor e{out, nivel, sangrado, true};
    // Writing does not change the record; campos() serves both directions.
    const_cast<T&>(r).campos(e);
    if (!e.primero) detalle::nuevaLinea(out, nivel, sangrado);
    out += '}';
}

// Compact JSON, as in replies (without the final line feed).
template <class T>
[[nodiscard]] std::string escribir(const T& valor) {
    std::string out;
    escribirValor(out, valor, 0, false);
    return out;
}

// JSON for files: two spaces per level and a final line feed.
template <class T>
[[nodiscard]] std::string escribirArchivo(const T& valor) {
    std::string out;
    escribirValor(out, valor, 0, true);
    out += '\n';
    return out;
}

}  // namespace pdv::json
