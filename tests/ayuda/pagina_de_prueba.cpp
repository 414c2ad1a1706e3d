// For the browser tests: "pagina_de_prueba" reads an own-page record as JSON
// on standard input and writes its HTML; "pagina_de_prueba puente" writes the
// script that the window injects into every document.
#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "ventana/paginas.h"
#include "ventana/puente_script.h"

namespace {

// The record itself is never read from JSON; this is the test's form of it.
struct Registro {
    pdv::PaginaPropia p;
    template <class V>
    void campos(V& v) {
        v("titulo", p.Titulo);
        v("texto", p.Texto);
        v("error", p.Error);
        v("servidores", p.Servidores);
        v("direccion", p.Direccion);
        v("pide_direccion", p.PideDireccion);
        v("reintentar", p.Reintentar);
        v("buscar", p.Buscar);
        v("nube", p.Nube);
        v("esperando", p.Esperando);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc > 1 && std::string(argv[1]) == "puente") {
        std::cout << pdv::scriptDelPuente();
        return 0;
    }
    std::string entrada((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Registro r;
    if (pdv::Error e = pdv::json::leer(entrada, r)) {
        std::cerr << "pagina_de_prueba: " << e.texto() << "\n";
        return 2;
    }
    std::cout << pdv::HTML(r.p);
    return 0;
}
