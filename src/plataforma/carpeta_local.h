// The user's local application-data folder.
#pragma once

#include <string>

namespace pdv {

// Linux: $XDG_CACHE_HOME, else ~/.cache; Windows: %LocalAppData%. Empty when
// the system cannot say.
[[nodiscard]] std::string carpetaDeDatosLocales();

// "PuntoDeVenta" in that folder; the program's folder when the system cannot
// name it. Nothing is created.
[[nodiscard]] std::string carpetaDelUsuario();

}  // namespace pdv
