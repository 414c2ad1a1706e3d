/*
 * Names the program's per-user folder, falling back to the folder of the executable.
 */
#include "plataforma/carpeta_local.h"

#include "plataforma/archivos.h"

namespace pdv {

std::string carpetaDelUsuario() {
    std::string local = carpetaDeDatosLocales();
    if (local.empty()) return carpetaDelPrograma();
    return unir(local, "PuntoDeVenta");
}

}  // namespace pdv
