// The window's guard inside the page's process (a WebKitGTK web extension,
// puntodeventa-guardia.so, loaded only by WebKit's page processes). It sees
// each request before it leaves and stops a top-level document of another
// origin than the one the window allows; the window is told, and its core
// decides what becomes of the address (the user's browser, as a link would).
// The response-time guard of the window stays as a second line.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "anfitriones/guardia_web_linux.h"

namespace {

// A document of the allowed server (empty on the program's own pages: then
// every http document goes to the window to decide).
std::string permitido;

struct Origen {
    std::string esquema, host;
    int puerto = -1;
};

bool esHttp(const char* uri) {
    return g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0;
}

bool origenDe(const char* uri, Origen& o) {
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!u) return false;
    const char* esquema = g_uri_get_scheme(u);
    const char* host = g_uri_get_host(u);
    o.esquema = esquema ? esquema : "";
    o.host = host ? host : "";
    for (auto* t : {&o.esquema, &o.host})
        for (char& c : *t) c = g_ascii_tolower(c);
    o.puerto = g_uri_get_port(u);
    if (o.puerto < 0) o.puerto = o.esquema == "https" ? 443 : o.esquema == "http" ? 80 : -1;
    g_uri_unref(u);
    return !o.host.empty();
}

bool delPermitido(const char* uri) {
    Origen a, b;
    if (permitido.empty() || !origenDe(uri, a) || !origenDe(permitido.c_str(), b)) return false;
    return a.esquema == b.esquema && a.host == b.host && a.puerto == b.puerto;
}

// The same document address, the fragment aside.
bool mismoDocumento(const char* a, const char* b) {
    if (!a || !b) return false;
    std::size_t la = std::strcspn(a, "#"), lb = std::strcspn(b, "#");
    return la == lb && std::strncmp(a, b, la) == 0;
}

// WebKit does not say here which frame asks. The fetch metadata it sends
// does ("document" is the top-level one, "iframe" a sub-frame), and a page
// cannot set it. Without it: the page's address is that of the main frame's
// document being loaded (it changes when that load starts and at each
// redirect), so that document is the request for the page's address, or the
// next hop of the answer that came for it.
bool esElDocumento(WebKitWebPage* pagina, WebKitURIRequest* pedido, WebKitURIResponse* redireccion) {
    SoupMessageHeaders* h = webkit_uri_request_get_http_headers(pedido);
    if (const char* destino = h ? soup_message_headers_get_one(h, "Sec-Fetch-Dest") : nullptr)
        return std::strcmp(destino, "document") == 0;
    const char* dePagina = webkit_web_page_get_uri(pagina);
    if (mismoDocumento(webkit_uri_request_get_uri(pedido), dePagina)) return true;
    return redireccion && mismoDocumento(webkit_uri_response_get_uri(redireccion), dePagina);
}

gboolean alEnviar(WebKitWebPage* pagina, WebKitURIRequest* pedido, WebKitURIResponse* redireccion, gpointer) {
    const char* uri = webkit_uri_request_get_uri(pedido);
    if (!uri || !esHttp(uri) || delPermitido(uri) || !esElDocumento(pagina, pedido, redireccion)) return FALSE;
    webkit_web_page_send_message_to_view(
        pagina, webkit_user_message_new(pdv::mensajeDeDocumentoDetenido, g_variant_new_string(uri)), nullptr, nullptr,
        nullptr);
    // Nothing of it leaves this process, and the page stays.
    std::string detenido = std::string(pdv::esquemaDeDocumentoDetenido) + ":";
    webkit_uri_request_set_uri(pedido, detenido.c_str());
    return FALSE;
}

void alCrearPagina(WebKitWebExtension*, WebKitWebPage* pagina, gpointer) {
    g_signal_connect(pagina, "send-request", G_CALLBACK(alEnviar), nullptr);
}

gboolean alMensaje(WebKitWebExtension*, WebKitUserMessage* m, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(m), pdv::mensajeDeServidorPermitido) != 0) return FALSE;
    GVariant* v = webkit_user_message_get_parameters(m);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) permitido = g_variant_get_string(v, nullptr);
    return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* datos) {
    auto* v = const_cast<GVariant*>(datos);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) permitido = g_variant_get_string(v, nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(alCrearPagina), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(alMensaje), nullptr);
}
