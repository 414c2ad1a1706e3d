// Server addresses typed by a user or read from a client file: no input may
// crash the normalizing, and an address it accepts must be canonical.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sucursal/direcciones.h"

namespace {
[[noreturn]] void falla(const char* que, std::string_view entrada) {
    std::fprintf(stderr, "%s: %.*s\n", que, static_cast<int>(entrada.size()), entrada.data());
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::string_view t(reinterpret_cast<const char*>(datos), n);
    auto r = pdv::normalizarServidor(t);
    if (r) {
        const std::string& d = *r;
        if (!d.starts_with("http://") && !d.starts_with("https://")) falla("sin esquema http", t);
        if (d.find_first_of("/?#@", d.find("://") + 3) != std::string::npos) falla("con ruta o usuario", t);
        auto otra = pdv::normalizarServidor(d);
        if (!otra || *otra != d) falla("no es canónica", t);
        if (!pdv::mismoOrigen(d, d)) falla("distinto de sí mismo", t);
    }
    // The text split in two gives two URLs to compare both ways.
    std::size_t mitad = n / 2;
    auto a = t.substr(0, mitad), b = t.substr(mitad);
    if (pdv::mismoOrigen(a, b) != pdv::mismoOrigen(b, a)) falla("mismoOrigen no es simétrico", t);
    return 0;
}
