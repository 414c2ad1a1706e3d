// The printers that the operating system knows: the Windows spooler, or CUPS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "impresion/impresora.h"

namespace pdv {

// The system's printers, kind "sistema", default marked, in the system's order.
[[nodiscard]] Resultado<std::vector<Impresora>> impresorasDelSistema();

// Delivers the ticket as a raw job named "Ticket punto de venta".
[[nodiscard]] Error imprimirEnSistema(const std::string& nombre, std::string_view datos);

}  // namespace pdv
