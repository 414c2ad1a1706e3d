// What a handler of the HTTP server sees: the request, the reply it fills in,
// and routing by method and exact path. Nothing here knows how requests
// arrive (http_servidor.h), so handlers and their tests need no network code.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pdv {

class Peticion {
public:
    virtual ~Peticion() = default;
    [[nodiscard]] virtual const std::string& metodo() const = 0;
    // The path, without the query.
    [[nodiscard]] virtual const std::string& ruta() const = 0;
    // The first value of a header; empty when it is missing.
    [[nodiscard]] virtual std::string encabezado(std::string_view nombre) const = 0;
    [[nodiscard]] virtual bool tieneEncabezado(std::string_view nombre) const = 0;
    // Reads the whole body; fails when it is longer than the limit.
    [[nodiscard]] virtual Resultado<std::string> leerCuerpo(std::size_t limite) = 0;
    // For a handler that answers later, from another thread: the reply goes
    // out when the function returned here is called (once), not when the
    // handler returns. Until then the request and the reply stay valid, and
    // neither the handler nor what wraps it touches them once handed off.
    // Null when this request must be answered before the handler returns.
    [[nodiscard]] virtual std::function<void()> diferir() { return nullptr; }
};

struct Respuesta {
    int estado = 200;
    std::vector<std::pair<std::string, std::string>> encabezados;
    std::string cuerpo;
    // Sets a header, replacing an earlier value of the same name.
    void poner(std::string nombre, std::string valor);
    [[nodiscard]] std::string valor(std::string_view nombre) const;
};

// A handler, and which of its requests it answers at once: without the disk,
// the network or a lock that a print may hold. Only those are answered inside
// an event loop, where a slow one would hold up every connection of the loop.
class Manejador {
public:
    using Funcion = std::function<void(Peticion&, Respuesta&)>;
    using Criterio = std::function<bool(const Peticion&)>;

    Manejador() = default;
    // A handler any of whose requests may take its time.
    template <class F, class = std::enable_if_t<std::is_invocable_v<F&, Peticion&, Respuesta&> &&
                                                !std::is_same_v<std::decay_t<F>, Manejador>>>
    Manejador(F f) : f_(std::move(f)) {}  // NOLINT(google-explicit-constructor): any callable is a handler
    Manejador(Funcion f, Criterio alMomento) : f_(std::move(f)), alMomento_(std::move(alMomento)) {}

    void operator()(Peticion& p, Respuesta& r) const { f_(p, r); }
    [[nodiscard]] bool alMomento(const Peticion& p) const { return alMomento_ && alMomento_(p); }
    explicit operator bool() const { return static_cast<bool>(f_); }

private:
    Funcion f_;
    Criterio alMomento_;
};

// A handler that answers every request at once.
[[nodiscard]] Manejador alMomento(Manejador::Funcion f);

// Routing by method and exact path. A GET route also answers HEAD. Unknown
// paths get a plain-text 404, known paths asked with another method a 405
// with an Allow header; both at once. A route answers at once when its
// handler does.
class Enrutador {
public:
    void agregar(const std::string& metodo, const std::string& ruta, Manejador m);
    void operator()(Peticion& p, Respuesta& r) const;
    [[nodiscard]] Manejador comoManejador() const;

private:
    // The route's handler; null when the router answers itself (404, 405).
    [[nodiscard]] const Manejador* buscar(const Peticion& p) const;
    std::map<std::string, std::map<std::string, Manejador>> rutas_;
};

}  // namespace pdv
