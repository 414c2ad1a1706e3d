// The printers that the operating system knows: the Windows spooler, or CUPS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "impresion/impresora.h"

namespace pdv {

// The system's printers, kind "sistema", default marked, in the system's
// order, with the state the system knows. The jobs waiting in each queue are
// counted only when asked (one more request to the system).
[[nodiscard]] Resultado<std::vector<Impresora>> impresorasDelSistema(bool contarTrabajos = false);

// Delivers the ticket as a raw job named "Ticket punto de venta".
[[nodiscard]] Error imprimirEnSistema(const std::string& nombre, std::string_view datos);

}  // namespace pdv
