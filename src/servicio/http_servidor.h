// A small HTTP/1.1 server for the handlers of http_manejador.h, with
// keep-alive. A few event loops wait on every connection and read every
// request, its body included, without a thread of their own; they also answer
// the requests that a handler can answer at once. A handler that may take its
// time (a print waits for the print lock) runs on a worker thread, so it
// holds up nobody else, and its reply goes back to the loop to be written.
//
// Every request must arrive whole, body included, within a time limit (10 s
// from the connection or from the previous reply). A request cut by it gets
// 408 and never reaches a handler; a connection that sent nothing of a new
// request is closed without a word. Only a few bodies are read at once; the
// others wait their turn within the same time limit. When all places are
// taken, a new connection closes the one idle the longest (kept alive after a
// reply, or that has sent nothing); connections with a request in progress
// are never closed for that, and the new one waits until a place is free.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "servicio/http_manejador.h"

namespace pdv {

struct LimitesHttp {
    // Open connections. Capped below the process's limit of descriptors, so
    // that printing and files still get theirs.
    std::size_t conexiones = 1024;
    // Bodies read at the same time; each holds up to `cuerpo` bytes in memory.
    std::size_t cuerposALaVez = 16;
    // The longest body read; a handler that asks for more gets this much at
    // most (Peticion::leerCuerpo fails for a longer body).
    std::size_t cuerpo = 1048576;
    // For each request, from the connection or from the previous reply.
    std::chrono::milliseconds plazo = std::chrono::seconds(10);
};

// Waiting for a port that another program still holds (the print service
// being swapped for a new version): the bind is tried again every
// `intervalo` until `plazo` has passed. The listener never shares the port:
// the new one gets it only once the other has let it go.
struct EsperaDelPuerto {
    std::chrono::milliseconds plazo{0};  // zero: fail at once
    std::chrono::milliseconds intervalo{25};
    // Called once, at the first refusal, before waiting.
    std::function<void()> alEmpezar;
};

class ServidorHttp {
public:
    // Opens the listener on host:puerto (puerto 0 picks a free one).
    [[nodiscard]] static Resultado<std::unique_ptr<ServidorHttp>> escuchar(const std::string& host,
                                                                          std::int64_t puerto, Manejador manejador,
                                                                          LimitesHttp limites = {},
                                                                          EsperaDelPuerto espera = {});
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
