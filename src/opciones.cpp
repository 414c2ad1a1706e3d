#include "opciones.h"

#include <algorithm>

#include "base/formato.h"
#include "plataforma/plataforma.h"

namespace pdv {

void Opciones::texto(std::string nombre, std::string* destino, std::string ayuda) {
    opciones_.push_back({std::move(nombre), Tipo::Texto, std::move(ayuda), destino});
}
void Opciones::entero(std::string nombre, std::int64_t* destino, std::string ayuda) {
    opciones_.push_back({std::move(nombre), Tipo::Entero, std::move(ayuda), destino});
}
void Opciones::bandera(std::string nombre, bool* destino, std::string ayuda) {
    opciones_.push_back({std::move(nombre), Tipo::Bandera, std::move(ayuda), destino});
}

const Opciones::Opcion* Opciones::buscar(const std::string& nombre) const {
    for (const auto& o : opciones_)
        if (o.nombre == nombre) return &o;
    return nullptr;
}

std::optional<std::int64_t> leerEntero(const std::string& s) {
    std::size_t i = 0;
    bool negativo = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativo = s[i++] == '-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0') {
        char p = static_cast<char>(s[i + 1] | 0x20);
        if (p == 'x') base = 16, i += 2;
        else if (p == 'o') base = 8, i += 2;
        else if (p == 'b') base = 2, i += 2;
        else base = 8, i += 1;
    }
    if (i >= s.size()) return std::nullopt;
    std::uint64_t v = 0;
    const std::uint64_t limite = negativo ? (1ULL << 63) : (1ULL << 63) - 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (d >= base) return std::nullopt;
        if (v > (limite - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (negativo) return v == (1ULL << 63) ? INT64_MIN : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

namespace {
std::optional<bool> leerBooleano(const std::string& s) {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return std::nullopt;
}
}  // namespace

Opciones::Fin Opciones::analizarSinEscribir(const std::vector<std::string>& args, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') break;
        std::size_t guiones = 1;
        if (a[1] == '-') {
            guiones = 2;
            if (a.size() == 2) break;  // "--" ends the switches
        }
        std::string nombre = a.substr(guiones);
        if (nombre.empty() || nombre[0] == '-' || nombre[0] == '=') {
            error = fmt("opción mal escrita: %s", a);
            return Fin::Fallo;
        }
        std::optional<std::string> valor;
        if (auto p = nombre.find('='); p != std::string::npos) {
            valor = nombre.substr(p + 1);
            nombre.resize(p);
        }
        const Opcion* o = buscar(nombre);
        if (!o) {
            if (nombre == "h" || nombre == "help") return Fin::Ayuda;
            error = fmt("opción desconocida: -%s", nombre);
            return Fin::Fallo;
        }
        if (o->tipo == Tipo::Bandera) {
            bool b = true;
            if (valor) {
                auto v = leerBooleano(*valor);
                if (!v) {
                    error = fmt("valor no válido %q para -%s: debe ser true o false", *valor, nombre);
                    return Fin::Fallo;
                }
                b = *v;
            }
            *static_cast<bool*>(o->destino) = b;
            continue;
        }
        if (!valor) {
            if (i + 1 >= args.size()) {
                error = fmt("falta el valor de -%s", nombre);
                return Fin::Fallo;
            }
            valor = args[++i];
        }
        if (o->tipo == Tipo::Texto) {
            *static_cast<std::string*>(o->destino) = *valor;
        } else {
            auto n = leerEntero(*valor);
            if (!n) {
                error = fmt("valor no válido %q para -%s: debe ser un número entero", *valor, nombre);
                return Fin::Fallo;
            }
            *static_cast<std::int64_t*>(o->destino) = *n;
        }
    }
    return Fin::Seguir;
}

std::optional<int> Opciones::analizar(const std::vector<std::string>& argumentos) {
    std::string error;
    switch (analizarSinEscribir(argumentos, error)) {
        case Fin::Seguir:
            return std::nullopt;
        case Fin::Ayuda:
            escribirError(uso());
            return 0;
        case Fin::Fallo:
            escribirError(error + "\n" + uso());
            return 2;
    }
    return 2;
}

std::string Opciones::uso() const {
    std::vector<const Opcion*> orden;
    for (const auto& o : opciones_) orden.push_back(&o);
    std::sort(orden.begin(), orden.end(), [](auto* a, auto* b) { return a->nombre < b->nombre; });
    std::string r = "Uso de " + programa_ + ":\n";
    for (const Opcion* o : orden) {
        r += "  -" + o->nombre;
        if (o->tipo == Tipo::Texto) r += " texto";
        if (o->tipo == Tipo::Entero) r += " número";
        r += "\n    \t" + o->ayuda + "\n";
    }
    return r;
}

}  // namespace pdv
