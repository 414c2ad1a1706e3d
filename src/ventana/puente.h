// The page bridge, program side: what a page of the window may ask, how a
// request is read and how its reply is written into the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "impresion/impresora.h"
#include "impresion/pedido.h"

namespace pdv {

// A request of the page: {"id":..,"metodo":..,"datos":..}.
struct peticionNativa {
    std::int32_t ID = 0;
    std::string Metodo;  // compared exactly
    json::Valor Datos;   // read once the operation knows what it expects
    template <class V>
    void campos(V& v) {
        v("id", ID);
        v("metodo", Metodo);
        v("datos", Datos);
    }
};

// The request in a page message; nothing when the text is not one (not a
// JSON object of that form, or an "id" that is not a positive 32-bit number).
[[nodiscard]] std::optional<peticionNativa> leerPeticion(std::string_view texto);

// Who may ask for what. Methods not listed are unknown to the program.
struct Permiso {
    std::string_view metodo;
    bool paginaPropia;       // the program's own pages
    bool paginaDelServidor;  // pages of the current branch server
};
inline constexpr Permiso permisos[] = {
    {"estado", false, true}, {"imprimir", false, true},   {"abrirFuera", true, true},
    {"buscar", true, false}, {"reintentar", true, false}, {"usarServidor", true, false},
};

// An own page is on screen and the message has no http address: own pages
// are shown from a string, never from the network.
[[nodiscard]] bool esPaginaPropia(bool propiaEnPantalla, std::string_view origen);
// Not an own page, and the same origin as the current server.
[[nodiscard]] bool esPaginaDelServidor(bool paginaPropia, std::string_view origen, std::string_view servidor);

// "esta página no puede pedirle eso al programa", recognised by identity.
[[nodiscard]] const Error& errorPedidoRechazado();

// The argument of "imprimir" is a PedidoDeImpresion (impresion/pedido.h).
// Its result is null without a ticket id; with one, {"ok":true} when it was
// printed now and {"ok":true,"repetido":true} when it had been already.

// The result of "estado".
struct RespuestaDeEstado {
    std::string Programa = "punto-de-venta";
    std::string Version;
    std::string Sistema;
    std::vector<Impresora> Impresoras;
    template <class V>
    void campos(V& v) {
        v("programa", Programa);
        v("version", Version);
        v("sistema", Sistema);
        v("impresoras", Impresoras);
    }
};

// The script that settles the page's promise `id`: with the JSON of the
// result, or rejected with the error's text.
[[nodiscard]] std::string scriptDeRespuesta(std::int32_t id, std::string_view resultadoJson);
[[nodiscard]] std::string scriptDeError(std::int32_t id, const Error& error);

}  // namespace pdv
