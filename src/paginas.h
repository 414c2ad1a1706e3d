// The program's own pages: what the window shows while the branch server's
// application is not on screen.
#pragma once

#include <string>
#include <vector>

namespace pdv {

struct PaginaPropia {
    std::string Titulo;
    std::string Texto;
    std::string Error;  // shown in the error colour
    std::vector<std::string> Servidores;  // one button each
    std::string Direccion;  // initial value of the address field
    bool PideDireccion = false;
    bool Reintentar = false;
    bool Buscar = false;
    bool Nube = false;
    bool Esperando = false;
};

// The page as one HTML document; any thread may call it.
[[nodiscard]] std::string HTML(const PaginaPropia& pagina);

}  // namespace pdv
