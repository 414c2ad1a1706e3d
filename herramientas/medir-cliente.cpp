// Times the branch-server client for the benchmark (bench/cliente.sh): the
// health check of one address, or a search of given targets. Not a test.
//
//   medir-cliente salud URL VECES
//   medir-cliente busqueda PUERTO ESPERA_MS VECES DESTINO...
// Prints one duration in milliseconds per line, then the verdict or result.
#include <chrono>
#include <string>

#include "base/formato.h"
#include "plataforma/plataforma.h"
#include "sucursal/busqueda.h"
#include "sucursal/salud.h"

using namespace pdv;
using Reloj = std::chrono::steady_clock;

namespace {
std::string ms(Reloj::duration d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", std::chrono::duration<double, std::milli>(d).count());
    return b;
}
}  // namespace

int main(int argc, char** argv) {
    auto a = argumentosDelPrograma(argc, argv);
    if (a.size() >= 3 && a[0] == "salud") {
        int veces = std::stoi(a[2]);
        std::string ultimo;
        for (int i = 0; i < veces; ++i) {
            auto antes = Reloj::now();
            auto r = consultarSalud(a[1], std::chrono::seconds(8));
            escribirSalida(ms(Reloj::now() - antes) + "\n");
            ultimo = r.error ? r.error.texto() : "contesta bien";
        }
        escribirError(ultimo + "\n");
        return 0;
    }
    if (a.size() >= 5 && a[0] == "busqueda") {
        int puerto = std::stoi(a[1]), veces = std::stoi(a[3]);
        std::chrono::milliseconds espera(std::stoi(a[2]));
        std::vector<std::string> destinos(a.begin() + 4, a.end());
        std::vector<std::string> r;
        for (int i = 0; i < veces; ++i) {
            auto antes = Reloj::now();
            r = buscarServidores(destinos, puerto, espera);
            escribirSalida(ms(Reloj::now() - antes) + "\n");
        }
        escribirError(fmt("%v\n", r));
        return 0;
    }
    escribirError("uso: medir-cliente salud URL VECES | medir-cliente busqueda PUERTO ESPERA_MS VECES DESTINO...\n");
    return 2;
}
