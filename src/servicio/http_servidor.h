// A small HTTP/1.1 server: keep-alive, routing by method and exact path,
// request bodies read only when a handler asks. Idle connections wait in a
// few event loops, which also answer the requests that a handler can answer
// at once. A request without a body that may take its time runs on a worker
// thread and its connection goes back to its loop; at its first request with
// a body a connection moves to a worker thread for good. So a handler that
// waits (for the print lock or a slow printer list, say) holds up nobody else.
//
// Every connection must send its next request whole within a time limit
// (10 s from the connection or from the previous reply), or it is closed:
// this also closes idle kept-alive connections. When all places are taken, a
// new connection closes the one idle the longest that is not busy with a
// request, and takes its place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

class ServidorHttp {
public:
    // Opens the listener on host:puerto (puerto 0 picks a free one). A
    // connection must send each request whole within plazoDelPedido of its
    // start or of the previous reply.
    [[nodiscard]] static Resultado<std::unique_ptr<ServidorHttp>> escuchar(
        const std::string& host, std::int64_t puerto, Manejador manejador, std::size_t maximoDeConexiones = 256,
        std::chrono::milliseconds plazoDelPedido = std::chrono::seconds(10));
    ~ServidorHttp();
    [[nodiscard]] int puerto() const;
    // Serves until detener(); returns at once after it.
    void atender();
    // Stops accepting and closes the open connections.
    void detener();

    struct Estado;  // opaque

private:
    explicit ServidorHttp(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
    std::shared_ptr<Estado> e_;
};

}  // namespace pdv
