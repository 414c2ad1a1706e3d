// The branch server's health check: one GET of "/salud" and the verdict on
// its answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pdv {

struct Salud {
    std::string Aplicacion;
    std::string Nodo;
    std::string Sucursal;
    std::string Revision;
    std::string Base;
    template <class V>
    void campos(V& v) {
        v("aplicacion", Aplicacion);
        v("nodo", Nodo);
        v("sucursal", Sucursal);
        v("revision", Revision);
        v("base_de_datos", Base);
    }
};

inline constexpr const char* nombreDeLaAplicacion = "Punto de venta";

struct ConsultaDeSalud {
    Salud salud;         // as far as it was read
    Error error;         // none when the server is a ready point of sale
    bool contesto = false;  // an HTTP answer arrived
};

// One GET of "/salud" under a limit that covers the whole exchange.
[[nodiscard]] ConsultaDeSalud consultarSalud(const std::string& servidor, std::chrono::milliseconds limite);

// The verdict for an answer already received: its status and body.
[[nodiscard]] Error juzgarSalud(int estado, std::string_view cuerpo, Salud& salud);

// The system's reason of a transport failure, without URL or addresses; the
// whole text when the error holds no network-operation error.
[[nodiscard]] std::string recortarError(const Error& e);

}  // namespace pdv
