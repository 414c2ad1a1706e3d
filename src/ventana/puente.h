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
#include "ventana/paginas.h"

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

class AccionesDelPuente;

// What a bridge method works with: its argument, the server of the moment
// and what the window lets it do; it leaves its reply in `resultado`.
struct ContextoDelPuente {
    const json::Valor& datos;
    const std::string& servidor;  // possibly empty
    AccionesDelPuente& ventana;
    std::string resultado = "null";  // JSON
};

// One method of the bridge: who may ask for it and what it does. Methods
// not in the table are unknown to the program.
struct MetodoDelPuente {
    std::string_view nombre;  // compared exactly
    bool paginaPropia;        // the program's own pages
    bool paginaDelServidor;   // pages of the current branch server
    Error (*atender)(ContextoDelPuente& c);
};

// The table, and the entry of a name (nothing when unknown).
[[nodiscard]] const std::vector<MetodoDelPuente>& metodosDelPuente();
[[nodiscard]] const MetodoDelPuente* metodoDelPuente(std::string_view nombre);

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

// What the window lends to the bridge's methods. Called on worker tasks.
class AccionesDelPuente {
public:
    virtual ~AccionesDelPuente() = default;
    [[nodiscard]] virtual RespuestaDeEstado respuestaDeEstado() = 0;
    // The result stays "null" for an order without a ticket id.
    [[nodiscard]] virtual Error imprimirTicket(const PedidoDeImpresion& pedido, const std::string& ticket,
                                               std::string& resultado) = 0;
    [[nodiscard]] virtual Error abrirAfuera(const std::string& url) = 0;
    // Both return at once: the flow runs on a task of its own.
    virtual void buscarAparte() = 0;
    virtual void conectarAparte(const std::string& servidor, bool recordar) = 0;
    virtual void mostrar(const PaginaPropia& pagina) = 0;
    virtual void anotar(const std::string& linea) = 0;
};

// A request that came from a document at `origen`, answered: the method's
// result as JSON, or the error the page's promise is rejected with. Runs the
// method only when the page may ask for it; a refusal is logged.
struct RespuestaDelPuente {
    std::string resultado;
    Error error;
};
[[nodiscard]] RespuestaDelPuente atenderPeticion(const peticionNativa& p, const std::string& origen, bool dePaginaPropia,
                                                 const std::string& servidor, AccionesDelPuente& ventana);

}  // namespace pdv
