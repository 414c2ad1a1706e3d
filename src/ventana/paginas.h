// The program's own pages: what the window shows while the branch server's
// application is not on screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdv {

struct PaginaPropia {
    std::string Titulo;
    std::string Texto;
    std::string Error;  // shown in the error colour
    std::vector<std::string> Servidores;  // one button each
    std::vector<std::string> Sucursales;  // the branch of each server, by index; may be short or empty
    std::string Direccion;  // initial value of the address field
    bool PideDireccion = false;
    bool Reintentar = false;
    bool Buscar = false;
    bool Nube = false;
    bool Esperando = false;
};

// The page as one HTML document; any thread may call it.
[[nodiscard]] std::string HTML(const PaginaPropia& pagina);

// Each value goes into the page escaped for the place where it stands.
// Text between tags.
[[nodiscard]] std::string escaparTexto(std::string_view s);
// A double-quoted attribute value.
[[nodiscard]] std::string escaparAtributo(std::string_view s);
// A double-quoted JavaScript string literal, quotes included, that holds no
// character with a meaning to HTML, so it may stand in a script element or,
// once more escaped as an attribute, in an event handler.
[[nodiscard]] std::string literalJavaScript(std::string_view s);

}  // namespace pdv
