// A page is untrusted: whatever text it posts to the window, and whatever
// address it says it has, no input may crash the bridge's reading, a request
// read must come back the same through writing, and a reply script must stay
// one JavaScript statement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/formato.h"
#include "base/json.h"
#include "ventana/puente.h"

namespace {

[[noreturn]] void falla(const char* que) {
    std::fprintf(stderr, "%s\n", que);
    std::abort();
}

// Line terminators of JavaScript, raw.
bool cortaLaLinea(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos ||
           s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    // The message, then a zero byte and the address of the document that sent it.
    std::string_view todo(reinterpret_cast<const char*>(datos), n);
    auto corte = todo.find('\0');
    std::string_view texto = todo.substr(0, corte);
    std::string origen(corte == std::string_view::npos ? std::string_view() : todo.substr(corte + 1));

    (void)pdv::esPaginaDelServidor(pdv::esPaginaPropia(true, origen), origen, "http://127.0.0.1:8080");
    (void)pdv::esPaginaDelServidor(false, origen, "https://caja.example");

    auto p = pdv::leerPeticion(texto);
    if (!p) return 0;
    if (p->ID <= 0) falla("id no positivo");
    const pdv::MetodoDelPuente* m = pdv::metodoDelPuente(p->Metodo);
    if (m && m->nombre != p->Metodo) falla("método distinto del pedido");

    // Written again and read back: the same request.
    std::string escrito =
        "{\"id\":" + std::to_string(p->ID) + ",\"metodo\":" + pdv::json::escribir(p->Metodo) + ",\"datos\":null}";
    auto otra = pdv::leerPeticion(escrito);
    if (!otra) falla("el pedido escrito no se vuelve a leer");
    if (otra->ID != p->ID || otra->Metodo != p->Metodo) falla("el pedido cambió al escribirlo");

    // The refusal of an unknown method carries the page's text back.
    pdv::Error e = pdv::errorf("el programa no sabe hacer «%s»", p->Metodo);
    if (cortaLaLinea(pdv::scriptDeError(p->ID, e))) falla("la respuesta corta la línea");
    return 0;
}
