/*
 * Copies the embedded script piece by piece into a new string, writing the version at each marker.
 */
#include "ventana/puente_script.h"

#include <cstddef>
#include <string_view>

#include "base/version.h"

namespace pdv {

// Made at build time from src/puente.js.
extern const char textoDelPuente[];
extern const std::size_t largoDelPuente;

std::string scriptDelPuente() {
    constexpr std::string_view marca = "__VERSION__";
    std::string_view js(textoDelPuente, largoDelPuente);
    std::string r;
    r.reserve(js.size());
    for (;;) {
        auto p = js.find(marca);
        // With no marker left, p is npos and substr yields the whole rest, so the tail is copied
        // before the loop ends.
        r.append(js.substr(0, p));
        if (p == std::string_view::npos) break;
        r.append(version);
        js.remove_prefix(p + marca.size());
    }
    return r;
}

}  // namespace pdv
