// What a page or a technician hands the program as text: the body of a print
// request, the configuration file, the ticket's Base64. No input may crash the
// reading, and whatever was read must come back unchanged through writing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "impresion/config.h"
#include "impresion/impresoras.h"
#include "impresion/pedido.h"

namespace {

[[noreturn]] void falla(const char* que) {
    std::fprintf(stderr, "%s\n", que);
    std::abort();
}

std::string sinSaltos(std::string_view t) {
    std::string r;
    for (char c : t)
        if (c != '\r' && c != '\n') r += c;
    return r;
}

// Strict Base64: whatever decodes is the canonical encoding of its bytes.
// The lenient form takes at least as much and agrees with it.
void probarBase64(std::string_view texto) {
    auto bytes = pdv::deBase64Estricto(texto);
    if (bytes && pdv::aBase64(*bytes) != sinSaltos(texto)) falla("Base64 no canónico");
    auto leniente = pdv::deBase64(texto);
    if (bytes && leniente != bytes) falla("Base64 leniente distinto del estricto");
    if (leniente && pdv::deBase64Estricto(pdv::aBase64(*leniente)) != leniente) falla("Base64 leniente no vuelve");
}

bool iguales(const pdv::Config& a, const pdv::Config& b) {
    if (a.Puerto != b.Puerto || a.Origenes != b.Origenes || a.CarpetaDePrueba != b.CarpetaDePrueba ||
        a.ImpresorasDeRed.size() != b.ImpresorasDeRed.size())
        return false;
    for (std::size_t i = 0; i < a.ImpresorasDeRed.size(); ++i)
        if (a.ImpresorasDeRed[i].Nombre != b.ImpresorasDeRed[i].Nombre ||
            a.ImpresorasDeRed[i].Direccion != b.ImpresorasDeRed[i].Direccion)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::string_view texto(reinterpret_cast<const char*>(datos), n);

    pdv::PedidoDeImpresion pedido;
    if (!pdv::json::leer(texto, pedido)) {
        pdv::PedidoDeImpresion otro;
        if (pdv::json::leer(pdv::json::escribir(pedido), otro) || otro.Impresora != pedido.Impresora ||
            otro.Datos != pedido.Datos)
            falla("el pedido no vuelve igual");
        probarBase64(pedido.Datos);
        // The ticket both the service and the window would print.
        if (auto ticket = pdv::ticketDelPedido(pedido);
            ticket && (ticket->empty() || ticket != pdv::deBase64(pedido.Datos)))
            falla("el ticket del pedido no es el Base64 de los datos");
    }

    pdv::Config config = pdv::configPorOmision();
    if (!pdv::json::leer(texto, config)) {
        pdv::Config otra;
        if (pdv::json::leer(pdv::json::escribirArchivo(config), otra) || !iguales(config, otra))
            falla("la configuración no vuelve igual");
        for (const auto& i : config.ImpresorasDeRed) {
            std::string host, puerto;
            (void)pdv::separarHostPuerto(i.Direccion, host, puerto);
        }
    }

    // The first value only, as the health reply of a branch server is read.
    pdv::json::Valor valor;
    (void)pdv::json::leerPrimero(texto, valor);

    probarBase64(texto);
    return 0;
}
