#include "impresion/pedido.h"

#include "base/base64.h"

namespace pdv {

std::optional<std::string> ticketDelPedido(const PedidoDeImpresion& pedido) {
    auto ticket = deBase64(pedido.Datos);
    if (!ticket || ticket->empty() || ticket->size() > tamanoMaximoDelTicket) return std::nullopt;
    return ticket;
}

}  // namespace pdv
