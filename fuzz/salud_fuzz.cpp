// The health reply's body comes from whatever answers at the server address:
// no body may crash the reading, and only the three verdicts come out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sucursal/salud.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    if (n < 1) return 0;
    // The first byte picks the status.
    int estado = datos[0] % 2 ? 200 : 503;
    std::string_view cuerpo(reinterpret_cast<const char*>(datos + 1), n - 1);
    pdv::Salud s;
    pdv::Error e = pdv::juzgarSalud(estado, cuerpo, s);
    bool bien = !e && s.Aplicacion == "Punto de venta" && estado == 200;
    bool valido = bien || (e && (e.texto() == "contesta, pero no es un punto de venta" ||
                                 (e.texto() == "contesta, pero su base de datos no está lista" && estado != 200 &&
                                  s.Aplicacion == "Punto de venta")));
    if (!valido) {
        std::fprintf(stderr, "veredicto inesperado: %s\n", e ? e.texto().c_str() : "(bien)");
        std::abort();
    }
    return 0;
}
