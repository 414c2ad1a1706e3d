#include "ventana/guardia.h"

#include "sucursal/direcciones.h"
#include "ventana/ventana.h"

namespace pdv {

bool dejaLaVentana(std::string_view uri, std::string_view servidor) {
    if (uri.substr(0, 4) != "http") return false;
    return servidor.empty() || !mismoOrigen(uri, servidor);
}

bool esLigaDeInternet(std::string_view url) { return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://"; }

const Error& errorSoloLigas() {
    static const Error e = Error::nuevo("solo se abren ligas de internet");
    return e;
}

// UI thread: decides at once; the browser is opened by a task.
bool ventana::alPedirDocumento(const std::string& uri) {
    if (!dejaLaVentana(uri, servidorActual())) return false;
    (void)enTarea([this, uri] {
        if (Error e = abrirAfuera(uri)) registro_->anotarf("No se pudo abrir %s: %v", uri, e);
    });
    return true;
}

Error ventana::abrirAfuera(const std::string& url) {
    if (!esLigaDeInternet(url)) return errorSoloLigas();
    if (depurar_) {
        registro_->anotarf("Se abriría en el navegador: %s", url);
        return {};
    }
    registro_->anotarf("Se abre en el navegador: %s", url);
    return anfitrion_->abrirEnNavegador(url);
}

}  // namespace pdv
