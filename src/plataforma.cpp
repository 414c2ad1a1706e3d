// The portable parts of the platform services.
#include "archivos.h"
#include "plataforma.h"

namespace pdv {

std::string carpetaDelPrograma() {
    std::string r = rutaDelEjecutable();
    if (r.empty()) return ".";
    return carpetaDe(r);
}

}  // namespace pdv
