// A print order as pages send it, to the service's POST /imprimir and to the
// window's "imprimir": {"impresora": name, "datos": the ticket in Base64,
// "id": optional ticket id}. Each of them words its own refusals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace pdv {

// The largest ticket an order may carry, in bytes.
inline constexpr std::size_t tamanoMaximoDelTicket = 1048576;

// The ticket id of an order. A missing member and null both mean no id, so
// an order without one reads and behaves as before ids existed.
struct IdDeTicket {
    bool presente = false;
    bool valido = false;  // esIdDeTicket(texto)
    std::string texto;
};
// 1 to 128 characters of A-Z a-z 0-9 . _ : - (a UUID fits).
[[nodiscard]] bool esIdDeTicket(std::string_view texto);
// Never fails: an id of the wrong type is present and not valid, so that its
// refusal can name the id rather than the whole order.
[[nodiscard]] Error decodificar(const json::Valor& v, IdDeTicket& destino, std::string_view ruta = {});
void escribirValor(std::string& out, const IdDeTicket& id, int nivel, bool sangrado);

inline constexpr const char* textoIdQueNoSirve = "El id del ticket no sirve.";

struct PedidoDeImpresion {
    std::string Impresora;
    std::string Datos;  // the ticket in standard Base64
    IdDeTicket Id;
    template <class V>
    void campos(V& v) {
        v("impresora", Impresora);
        v("datos", Datos);
        v("id", Id);
    }
};

// The ticket's bytes; nothing when the data are not Base64, or decode to
// nothing or to more than tamanoMaximoDelTicket bytes.
[[nodiscard]] std::optional<std::string> ticketDelPedido(const PedidoDeImpresion& pedido);

}  // namespace pdv
