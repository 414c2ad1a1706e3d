#include "ventana/guardia.h"

#include "sucursal/direcciones.h"

namespace pdv {

bool dejaLaVentana(std::string_view uri, std::string_view servidor) {
    if (uri.substr(0, 4) != "http") return false;
    return servidor.empty() || !mismoOrigen(uri, servidor);
}

bool esquemaAjeno(std::string_view uri) {
    auto fin = uri.find(':');
    if (fin == std::string_view::npos) return false;  // no scheme: nothing to open
    std::string esquema;
    for (char c : uri.substr(0, fin)) esquema += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* propio : {"http", "https", "about", "data", "blob"})
        if (esquema == propio) return false;
    return true;
}

bool esLigaDeInternet(std::string_view url) { return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://"; }

const Error& errorSoloLigas() {
    static const Error e = Error::nuevo("solo se abren ligas de internet");
    return e;
}

}  // namespace pdv
