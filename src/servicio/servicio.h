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
[[nodiscard]] int correrServicioDeImpresion(const Config& config, std::int64_t puerto, const std::string& configCreada,
                                            const std::string& rutaTickets);

}  // namespace pdv
