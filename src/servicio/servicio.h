// The print service as the corvel flavour runs it: what it tells the cashier
// on the console, and the server on this computer's loopback address.
#pragma once

#include <cstdint>
#include <string>

#include "impresion/config.h"

namespace pdv {

// Writes the start-up lines, then serves the print service on
// 127.0.0.1:puerto until the process ends. configCreada names the
// configuration file made at this start (empty when it was there already);
// rutaTickets is the ticket record's file (impresion/registro_tickets.h).
// Ends the process with status 1 when it cannot listen.
//
// With esperarPuerto > 0 (the installer swapping versions) a port held by
// another copy is no failure at once: the line "Esperando a que se libere el
// puerto ..." goes out first, the port is tried again until that many
// seconds have passed, and the start-up lines follow only once it listens.
// The installer reads both lines; keep their beginnings.
[[nodiscard]] int correrServicioDeImpresion(const Config& config, std::int64_t puerto, const std::string& configCreada,
                                            const std::string& rutaTickets, std::int64_t esperarPuerto = 0);

}  // namespace pdv
