// The search for branch servers on the local network: a UDP broadcast
// question and the answers that name a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/interfaces.h"

namespace pdv {

inline constexpr int puertoDeBusqueda = 17778;
inline constexpr std::string_view preguntaDeBusqueda = "punto-de-venta?";

struct RespuestaBusqueda {
    std::string Programa;
    std::int64_t Puerto = 0;
    template <class V>
    void campos(V& v) {
        v("programa", Programa);
        v("puerto", Puerto);
    }
};

// The server address announced by one answer datagram from `host`; empty
// when the datagram is not a usable answer.
[[nodiscard]] std::string candidatoDeRespuesta(std::string_view datagrama, const std::string& host);

// "255.255.255.255", then the directed broadcast of every IPv4 network of the
// interfaces that are up, not loopback and able to broadcast.
[[nodiscard]] std::vector<std::string> destinosDeBusqueda();
[[nodiscard]] std::vector<std::string> destinosDe(const std::vector<DireccionDeInterfaz>& direcciones);

// Sends the question once to each target, collects answers for `espera`,
// health-checks each server once and returns the healthy ones sorted as text.
[[nodiscard]] std::vector<std::string> buscarServidores(const std::vector<std::string>& destinos, int puerto,
                                                        std::chrono::milliseconds espera);

}  // namespace pdv
