#include <cstdlib>
#include <string>

#include "plataforma/archivos.h"
#include "plataforma/carpeta_local.h"

namespace pdv {

std::string carpetaDeDatosLocales() {
    // The XDG rules ignore a relative path in the variable.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* casa = std::getenv("HOME");
    if (casa && casa[0] != '\0') return unir(casa, ".cache");
    return {};
}

}  // namespace pdv
