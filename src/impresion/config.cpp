#include "impresion/config.h"

#include "base/formato.h"
#include "base/json.h"
#include "base/unicode.h"
#include "plataforma/archivos.h"

#ifndef PUNTODEVENTA_NUBE
#error "PUNTODEVENTA_NUBE must be defined by the build"
#endif
#ifndef PUNTODEVENTA_NUBE_RESPALDO
#error "PUNTODEVENTA_NUBE_RESPALDO must be defined by the build"
#endif

namespace pdv {

const char* origenNube() { return PUNTODEVENTA_NUBE; }
const char* origenNubeRespaldo() { return PUNTODEVENTA_NUBE_RESPALDO; }

Config configPorOmision() {
    Config c;
    c.Puerto = puertoPorOmision;
    c.Origenes = {origenNube(), origenNubeRespaldo(), "http://localhost:5180", "http://127.0.0.1:5180"};
    return c;
}

namespace {
// A file saved in the ANSI code page (older Notepad) is refused rather than
// guessed at: a guessed code page could turn a printer's name into one that
// no page asks for. The message says where and how to fix it.
Error revisarUtf8(std::string_view t) {
    std::size_t linea = 1, columna = 1;
    for (std::size_t i = t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; i < t.size();) {
        std::size_t n = 1;
        if (leerUtf8(t, i, n) < 0)
            return errorf(
                "el archivo no está guardado como UTF-8 (hay un carácter que no se puede leer en la línea %d, "
                "columna %d); ábrelo con el Bloc de notas y guárdalo con la codificación UTF-8",
                linea, columna);
        if (t[i] == '\n') {
            ++linea;
            columna = 1;
        } else {
            ++columna;
        }
        i += n;
    }
    return {};
}
}  // namespace

Resultado<Config> leerConfig(const std::string& r) {
    auto contenido = leerArchivo(r);
    if (!contenido) return contenido.error();
    Config c = configPorOmision();
    if (Error e = revisarUtf8(*contenido)) return e;
    if (Error e = json::leer(*contenido, c)) return e;
    if (c.Puerto == 0) c.Puerto = puertoPorOmision;
    return c;
}

Resultado<ConfigCargada> cargarConfig(const std::string& r) {
    auto leida = leerConfig(r);
    if (leida) return ConfigCargada{*leida, false};
    if (!leida.error().es(errorNoExiste())) return leida.error();
    ConfigCargada res{configPorOmision(), false};
    // Best effort: a folder that cannot be written still runs on the defaults.
    res.creada = !escribirArchivo(r, json::escribirArchivo(res.config), 0644);
    return res;
}

std::int64_t aplicarOpciones(Config& c, std::int64_t puerto, const std::string& prueba) {
    std::int64_t efectivo = puerto != 0 ? puerto : c.Puerto;
    // A port that does not fit must fail to listen, not wrap to another one.
    if (puerto != 0) c.Puerto = puerto >= 0 && puerto <= 65535 ? static_cast<std::int32_t>(puerto) : -1;
    if (!prueba.empty()) c.CarpetaDePrueba = prueba;
    return efectivo;
}

}  // namespace pdv
