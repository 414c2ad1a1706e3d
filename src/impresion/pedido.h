// A print order as pages send it, to the service's POST /imprimir and to the
// window's "imprimir": {"impresora": name, "datos": the ticket in Base64}.
// Each of them words its own refusals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pdv {

// The largest ticket an order may carry, in bytes.
inline constexpr std::size_t tamanoMaximoDelTicket = 1048576;

struct PedidoDeImpresion {
    std::string Impresora;
    std::string Datos;  // the ticket in standard Base64
    template <class V>
    void campos(V& v) {
        v("impresora", Impresora);
        v("datos", Datos);
    }
};

// The ticket's bytes; nothing when the data are not Base64, or decode to
// nothing or to more than tamanoMaximoDelTicket bytes.
[[nodiscard]] std::optional<std::string> ticketDelPedido(const PedidoDeImpresion& pedido);

}  // namespace pdv
