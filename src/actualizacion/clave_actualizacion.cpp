// The built-in public key of the update channel. Alone in this file on
// purpose: a test build or a release build of the program links its own
// definition instead, and then this object is never taken from the library.
#include "actualizacion/actualizar.h"

namespace pdv {

// Empty unless a development build names a key of its own (a test channel).
const char* claveDeActualizacion() {
    constexpr const char* dada = PUNTODEVENTA_CLAVE_ACTUALIZACION;
    return dada[0] ? dada : claveDeDesarrollo;
}

}  // namespace pdv
