// One entry of the printer catalogue.
#pragma once

#include <cstdint>
#include <string>

namespace pdv {

struct Impresora {
    std::string Nombre;
    std::string Tipo;  // "red", "sistema" or "archivo"
    bool Predeterminada = false;
    std::string direccion;  // network printers only; never written to JSON
    // One of the words of estado_impresora.h.
    std::string Estado = "desconocido";
    bool PocoPapel = false;
    // Jobs still waiting in the system's queue (system printers only).
    std::int32_t EnCola = 0;
    bool conEstado = false;  // a network printer that is asked its status; never written

    template <class V>
    void campos(V& v) {
        v("nombre", Nombre);
        v("tipo", Tipo);
        v("predeterminada", Predeterminada);
        v("estado", Estado);
        v("poco_papel", PocoPapel);
        // Only a system printer has a queue of its own; the member is left
        // out for the others, so it is read only after "tipo".
        if (Tipo == "sistema") v("en_cola", EnCola);
    }
};

inline constexpr const char* nombreArchivoDePrueba = "Archivo de prueba";

}  // namespace pdv
