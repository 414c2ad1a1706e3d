// A small HTTP/1.1 server for the handlers of http_manejador.h: keep-alive,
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
#include <memory>
#include <string>

#include "base/error.h"
#include "servicio/http_manejador.h"

namespace pdv {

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
