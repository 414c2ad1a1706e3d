// The reading of what the update channel publishes: the signature text, the
// signed manifest and its rules, and the version rule.
//
// The first byte picks what the rest is:
//   0: manifest, a NUL byte, then the signature text, checked as they come;
//   1: a manifest that this target signs itself, so the JSON reading and the
//      field rules are reached (random bytes almost never carry a signature);
//   2: two versions separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "actualizacion/actualizar.h"
#include "actualizacion/firma.h"
#include "servicio/servidor.h"

namespace {

const pdv::ParDeClaves& claves() {
    static const pdv::ParDeClaves par = pdv::nuevoParDeClaves();
    return par;
}

const pdv::ParDeClaves& otrasClaves() {
    static const pdv::ParDeClaves par = pdv::nuevoParDeClaves();
    return par;
}

void comprobar(bool condicion) {
    if (!condicion) std::abort();
}

// What a manifest that passed must look like, whatever its bytes were.
void comprobarManifiesto(const pdv::Resultado<pdv::manifiestoPublicado>& m) {
    if (!m) {
        comprobar(!m.error().texto().empty());
        return;
    }
    comprobar(!m->Version.empty());
    comprobar(pdv::nombreDeInstaladorValido(m->Archivo));
    comprobar(m->Archivo.find_first_of("/\\\n") == std::string::npos);
    comprobar(pdv::huellaValida(m->Sha256));
    comprobar(m->Tamano >= 1 && m->Tamano <= pdv::tamanoMaximoDelInstalador);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    if (n == 0) return 0;
    std::string_view resto(reinterpret_cast<const char*>(datos) + 1, n - 1);
    auto cortar = [&] {
        auto p = resto.find('\0');
        if (p == std::string_view::npos) return std::pair{resto, std::string_view()};
        return std::pair{resto.substr(0, p), resto.substr(p + 1)};
    };
    switch (datos[0] % 3) {
        case 0: {
            auto [manifiesto, firma] = cortar();
            auto m = pdv::leerManifiesto(manifiesto, firma, claves().publica);
            comprobarManifiesto(m);
            // Without the right signature nothing is ever accepted.
            comprobar(!m);
            break;
        }
        case 1: {
            std::string firma = pdv::aBase64(pdv::firmar(claves().privada, resto));
            comprobarManifiesto(pdv::leerManifiesto(resto, " " + firma + "\r\n", claves().publica));
            // The same bytes under another key are refused.
            comprobar(!pdv::leerManifiesto(resto, firma, otrasClaves().publica));
            break;
        }
        default: {
            auto [a, b] = cortar();
            std::string x(a), y(b);
            bool xy = pdv::versionMasNueva(x, y), yx = pdv::versionMasNueva(y, x);
            comprobar(!(xy && yx));
            comprobar(!pdv::versionMasNueva(x, x));
            break;
        }
    }
    return 0;
}
