// The HTTP client of the program: libcurl on Linux, WinHTTP on Windows.
// Redirects are followed, server certificates are checked against the
// system's trusted roots, and bodies are streamed, never held whole.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pdv {

// A run's deadline and cancellation, shared by every request bound to it.
class Contexto {
public:
    using Reloj = std::chrono::steady_clock;
    Contexto() = default;
    explicit Contexto(Reloj::time_point plazo) : plazo_(plazo) {}
    [[nodiscard]] Reloj::time_point plazo() const { return plazo_; }
    void cancelar() { cancelado_->store(true); }
    [[nodiscard]] bool cancelado() const { return cancelado_->load(); }
    // Cancelled, or past its deadline.
    [[nodiscard]] bool terminado() const { return cancelado() || Reloj::now() >= plazo_; }

private:
    Reloj::time_point plazo_ = Reloj::time_point::max();
    std::shared_ptr<std::atomic<bool>> cancelado_ = std::make_shared<std::atomic<bool>>(false);
};

struct PedidoHttp {
    std::string url;
    std::vector<std::pair<std::string, std::string>> encabezados;
    // Limit for the whole exchange (connecting, TLS, redirects, reading the body);
    // zero means none beyond the context's deadline.
    std::chrono::milliseconds limite{0};
    const Contexto* contexto = nullptr;
};

struct EncabezadoHttp {
    int estado = 0;
    std::string textoDeEstado;  // code and reason phrase, as "404 Not Found"
};

// What to do with the answer. alEncabezado runs once the final answer's
// status is known (after redirects); returning false stops there without
// reading the body and without an error. alRecibir gets the body in pieces;
// returning false stops reading, also without an error.
struct ReceptorHttp {
    std::function<bool(const EncabezadoHttp&)> alEncabezado;
    std::function<bool(std::string_view)> alRecibir;
};

// One GET. A failure to connect or to get an answer is an error whose chain
// holds a network-operation error (Error::esDeRed) with the system's reason as
// its cause; the answer's status is not judged here.
[[nodiscard]] Resultado<EncabezadoHttp> pedirHttp(const PedidoHttp& pedido, const ReceptorHttp& receptor);

// Shared by both clients.

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
[[nodiscard]] const char* fraseDeEstado(int estado);
// "404 Not Found": the code and the reason phrase the server sent, or the
// standard one when it sent none (HTTP/2 has none).
[[nodiscard]] std::string textoDeEstado(int estado, std::string_view frase);
// The transport error of a request: "pedido a URL: motivo", a network-operation
// error whose cause is the short reason alone.
[[nodiscard]] Error errorDeRed(const std::string& url, std::string motivo);

}  // namespace pdv
