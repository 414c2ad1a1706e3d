// The configuration file: port, allowed page origins, network printers and
// test folder. Read once at start; never written again once it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace pdv {

struct ImpresoraDeRed {
    std::string Nombre;
    std::string Direccion;
    // Asked for its status (ESC/POS DLE EOT) before each ticket and for
    // /estado. Off unless set: an office or label printer on port 9100 would
    // print the query as text.
    bool Estado = false;
    template <class V>
    void campos(V& v) {
        v("nombre", Nombre);
        v("direccion", Direccion);
        v("estado", Estado);
    }
};

struct Config {
    std::int32_t Puerto = 0;
    std::vector<std::string> Origenes;
    std::vector<ImpresoraDeRed> ImpresorasDeRed;
    std::string CarpetaDePrueba;
    template <class V>
    void campos(V& v) {
        v("puerto", Puerto);
        v("origenes", Origenes);
        v("impresoras_de_red", ImpresorasDeRed);
        v("carpeta_de_prueba", CarpetaDePrueba);
    }
};

inline constexpr std::int32_t puertoPorOmision = 17777;

// The two cloud origins of the web application (build constants).
[[nodiscard]] const char* origenNube();
[[nodiscard]] const char* origenNubeRespaldo();

[[nodiscard]] Config configPorOmision();

struct ConfigCargada {
    Config config;
    bool creada = false;  // this call created the file
};

// Reads the file without creating it; a missing file gives an error that
// wraps errorNoExiste().
[[nodiscard]] Resultado<Config> leerConfig(const std::string& ruta);

// Loads the file; when it does not exist, writes it with the defaults (best
// effort) and returns the defaults.
[[nodiscard]] Resultado<ConfigCargada> cargarConfig(const std::string& ruta);

// The command-line overrides: --puerto (0 when not given) and --prueba.
// Returns the port to listen on as given, even one out of range.
std::int64_t aplicarOpciones(Config& config, std::int64_t puerto, const std::string& prueba);

}  // namespace pdv
