/*
 * Checks the parts of a print order that come from outside: the optional ticket id and the Base64
 * ticket.
 */
#include "impresion/pedido.h"

#include "base/base64.h"

namespace pdv {

bool esIdDeTicket(std::string_view texto) {
    if (texto.empty() || texto.size() > 128) return false;
    for (char c : texto) {
        bool letraODigito = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letraODigito && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

// An id given as the number 7 ends up present, not valid and with empty text; destino is reset
// first so no earlier id survives.
Error decodificar(const json::Valor& v, IdDeTicket& destino, std::string_view) {
    destino = {};
    if (v.tipo == json::Valor::Tipo::Nulo) return {};
    destino.presente = true;
    if (v.tipo != json::Valor::Tipo::Texto) return {};
    destino.texto = v.texto;
    destino.valido = esIdDeTicket(v.texto);
    return {};
}

void escribirValor(std::string& out, const IdDeTicket& id, int nivel, bool sangrado) {
    if (id.presente)
        json::escribirValor(out, id.texto, nivel, sangrado);
    else
        out += "null";
}

std::optional<std::string> ticketDelPedido(const PedidoDeImpresion& pedido) {
    auto ticket = deBase64(pedido.Datos);
    // The limit applies to the decoded bytes, so a ticket of exactly tamanoMaximoDelTicket still
    // passes.
    if (!ticket || ticket->empty() || ticket->size() > tamanoMaximoDelTicket) return std::nullopt;
    return ticket;
}

}  // namespace pdv
