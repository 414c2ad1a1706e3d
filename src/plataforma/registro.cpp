#include "plataforma/registro.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "plataforma/plataforma.h"

namespace pdv {

namespace {
std::mutex cerrojoDelRegistro;  // one whole line at a time
std::function<void(std::string_view)> destino;
}  // namespace

std::string fechaYHora() {
    HoraLocal h = horaLocal();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", h.anio, h.mes, h.dia, h.hora, h.minuto,
                  h.segundo);
    return buf;
}

std::string escaparParaElRegistro(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    char buf[8];
    for (std::size_t i = 0; i < texto.size(); ++i) {
        auto c = static_cast<unsigned char>(texto[i]);
        if (c == '\n') {
            r += "\\n";
        } else if (c == '\r') {
            r += "\\r";
        } else if (c == '\t') {
            r += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
        } else if (c == 0xC2 && i + 1 < texto.size() && static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(texto[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them) in UTF-8.
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(texto[i + 1]));
            r += buf;
            ++i;
        } else if (c == 0xE2 && i + 2 < texto.size() && texto[i + 1] == '\x80' &&
                   (texto[i + 2] == '\xA8' || texto[i + 2] == '\xA9')) {
            // U+2028 and U+2029: editors break lines there too.
            r += texto[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

void anotar(std::string_view texto) {
    // The program's own texts may end with their line feed.
    if (!texto.empty() && texto.back() == '\n') texto.remove_suffix(1);
    std::string linea = fechaYHora();
    linea += ' ';
    linea += escaparParaElRegistro(texto);
    linea += '\n';
    std::lock_guard<std::mutex> l(cerrojoDelRegistro);
    if (destino)
        destino(linea);
    else
        escribirError(linea);
}

void fatal(std::string_view texto) {
    anotar(texto);
    std::_Exit(1);  // no static destructors while other threads run
}

void desviarRegistro(std::function<void(std::string_view)> escritor) {
    std::lock_guard<std::mutex> l(cerrojoDelRegistro);
    destino = std::move(escritor);
}

}  // namespace pdv
