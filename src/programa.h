// Start-up: the command line, the configuration and the choice of mode.
#pragma once

#include <string>
#include <vector>

namespace pdv {

// The whole program. `modo` is the built-in mode word: "corvel" for the
// print-service flavour, empty or "ventana" for the window flavour.
[[nodiscard]] int correrPrograma(const std::string& nombre, const std::string& modo,
                                 const std::vector<std::string>& argumentos);

}  // namespace pdv
