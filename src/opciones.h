// Command-line switches: one or two dashes, "=value" or the next argument,
// flags alone or "=true"/"=false"; parsing stops at the first argument that
// is not a switch, or after a lone "--".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pdv {

class Opciones {
public:
    explicit Opciones(std::string programa) : programa_(std::move(programa)) {}

    void texto(std::string nombre, std::string* destino, std::string ayuda);
    void entero(std::string nombre, std::int64_t* destino, std::string ayuda);
    void bandera(std::string nombre, bool* destino, std::string ayuda);

    // Parses the arguments after the program name. Returns the exit status
    // when the run must end here (0 after -h, 2 after an error), having
    // written what is due on standard error; nothing when the run goes on.
    [[nodiscard]] std::optional<int> analizar(const std::vector<std::string>& argumentos);

    // The same, without writing: the error, or the help marker.
    enum class Fin { Seguir, Ayuda, Fallo };
    [[nodiscard]] Fin analizarSinEscribir(const std::vector<std::string>& argumentos, std::string& error);

    // The list of switches with their help texts.
    [[nodiscard]] std::string uso() const;

private:
    enum class Tipo { Texto, Entero, Bandera };
    struct Opcion {
        std::string nombre;
        Tipo tipo;
        std::string ayuda;
        void* destino;
    };
    const Opcion* buscar(const std::string& nombre) const;
    std::string programa_;
    std::vector<Opcion> opciones_;
};

// An integer in decimal or with a base prefix (0x, 0o, 0b, or a leading 0 for
// octal), with an optional sign.
[[nodiscard]] std::optional<std::int64_t> leerEntero(const std::string& s);

}  // namespace pdv
