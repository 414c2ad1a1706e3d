// Discovery answers come from anyone on the shop's network: no datagram may
// crash the reading, and a candidate must be a canonical server address of
// the host it came from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::string_view t(reinterpret_cast<const char*>(datos), n > 1024 ? 1024 : n);
    std::string c = pdv::candidatoDeRespuesta(t, "10.77.0.2");
    if (!c.empty()) {
        auto d = pdv::normalizarServidor(c);
        if (!c.starts_with("http://10.77.0.2:") || !d || *d != c) {
            std::fprintf(stderr, "candidato malo: %s\n", c.c_str());
            std::abort();
        }
    }
    return 0;
}
