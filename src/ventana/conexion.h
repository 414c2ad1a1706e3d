// The window's connection flow: which own page is on screen while the
// branch server is checked or searched for, and when the window goes to it.
#pragma once

#include <string>

#include "sucursal/salud.h"

namespace pdv {

// "Punto de venta", and " · " and the branch when the server names one.
[[nodiscard]] std::string tituloDeVentana(const Salud& salud);

// The address as a user would type it: without a leading "http://"
// ("https://" stays, it is not the default).
[[nodiscard]] std::string direccionParaEscribir(const std::string& servidor);

}  // namespace pdv
