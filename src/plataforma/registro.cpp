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

void anotar(std::string_view texto) {
    std::string linea = fechaYHora();
    linea += ' ';
    linea += texto;
    if (linea.empty() || linea.back() != '\n') linea += '\n';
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
