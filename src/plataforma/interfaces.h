// The addresses of the computer's network interfaces, as the system lists them.
#pragma once

#include <cstdint>
#include <vector>

namespace pdv {

// One address of one interface, with the interface's state.
struct DireccionDeInterfaz {
    bool activa = false;    // the interface is up
    bool bucle = false;     // a loopback interface
    bool difusion = false;  // able to broadcast
    std::vector<std::uint8_t> direccion;  // 4 bytes, or 16 for IPv6
    std::vector<std::uint8_t> mascara;    // 4 or 16 bytes; empty when unknown
};

// Every address of every interface, in the system's order; empty when the
// system cannot list them.
[[nodiscard]] std::vector<DireccionDeInterfaz> direccionesDeInterfaces();

}  // namespace pdv
