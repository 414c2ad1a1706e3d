// The local print service: its routes and replies, and the page authorization
// that wraps them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "impresion/config.h"
#include "impresion/registro_tickets.h"
#include "servicio/http_manejador.h"

namespace pdv {

// The largest body of a print request (a PedidoDeImpresion); its ticket, in
// Base64, stays well under tamanoMaximoDelTicket.
inline constexpr std::size_t limiteDelPedido = 1048576;

// Writes a JSON reply: the value and a line feed.
template <class T>
void responder(Respuesta& r, int estado, const T& valor) {
    r.estado = estado;
    r.poner("Content-Type", "application/json; charset=utf-8");
    r.cuerpo = json::escribir(valor);
    r.cuerpo += '\n';
}

// Writes {"mensaje": texto}.
void fallar(Respuesta& r, int estado, const std::string& mensaje);

// The router of the service wrapped by soloPaginasAutorizadas. Every reply
// but a print's is given at once; GET /estado hands its reply to a thread
// that builds the printer lists, so that a slow list holds up no connection
// but those waiting for it. Prints with a ticket id go through `tickets`;
// without one they get 503.
[[nodiscard]] Manejador nuevoServidor(const Config& config, std::shared_ptr<RegistroDeTickets> tickets = {});

// Lets through only requests addressed to this program on this computer
// (Host 127.0.0.1 or localhost with the port, or without it on port 80) and,
// when they carry an Origin, only from the allowed pages; answers preflights
// and insists on the JSON content type for POST.
[[nodiscard]] Manejador soloPaginasAutorizadas(std::vector<std::string> origenes, int puerto, Manejador siguiente);

}  // namespace pdv
