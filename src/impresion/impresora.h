// One entry of the printer catalogue.
#pragma once

#include <string>

namespace pdv {

struct Impresora {
    std::string Nombre;
    std::string Tipo;  // "red", "sistema" or "archivo"
    bool Predeterminada = false;
    std::string direccion;  // network printers only; never written to JSON

    template <class V>
    void campos(V& v) {
        v("nombre", Nombre);
        v("tipo", Tipo);
        v("predeterminada", Predeterminada);
    }
};

inline constexpr const char* nombreArchivoDePrueba = "Archivo de prueba";

}  // namespace pdv
