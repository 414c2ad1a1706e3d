#include "ventana/paginas.h"

#include <cstdio>

namespace pdv {

namespace {

// Cloud server of the window: the first cloud origin of the build.
constexpr const char* nube = PUNTODEVENTA_NUBE;

constexpr const char* estilo =
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#fafaf9;color:#1c1917;"
    "font:16px/1.5 \"Segoe UI\",system-ui,sans-serif}"
    "main{width:calc(100% - 32px);max-width:560px;background:#fff;border:1px solid #e7e5e4;"
    "border-radius:16px;padding:28px}"
    "h1{font-size:22px;margin:0 0 8px}"
    "p{margin:0 0 12px;color:#57534e}"
    "p.error{color:#b91c1c}"
    ".fila{display:flex;flex-wrap:wrap;gap:8px;margin-top:16px}"
    "button{min-height:48px;padding:0 20px;border-radius:12px;border:1px solid #27272a;background:#27272a;"
    "color:#fff;font-family:inherit;font-weight:600;font-size:15px;cursor:pointer}"
    "button.otro{background:#fff;color:#27272a}"
    "input{flex:1 1 260px;min-height:48px;padding:0 14px;border-radius:12px;border:1px solid #d6d3d1;"
    "font-family:inherit;font-size:16px}"
    ".giro{width:22px;height:22px;border-radius:50%;border:3px solid #e7e5e4;border-top-color:#27272a;"
    "margin-bottom:12px;animation:giro 1s linear infinite}"
    "@keyframes giro{to{transform:rotate(360deg)}}";

// A click or submit handler that calls posNativo and drops the promise: the
// outcome reaches the user as the next page, not here.
std::string llamada(std::string_view metodo, std::string_view argumento) {
    return "posNativo." + std::string(metodo) + "(" + std::string(argumento) + ").catch(function(){})";
}

void boton(std::string& h, std::string_view clase, std::string_view etiqueta, const std::string& alPulsar) {
    h += "<button type=\"button\"";
    if (!clase.empty()) h += " class=\"" + std::string(clase) + "\"";
    h += " onclick=\"" + escaparAtributo(alPulsar) + "\">" + escaparTexto(etiqueta) + "</button>";
}

}  // namespace

namespace {
// Attribute values also need both quotes escaped; text in elements does not.
std::string escaparHtml(std::string_view s, bool comillas) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += comillas ? "&quot;" : "\""; break;
            case '\'': r += comillas ? "&#39;" : "'"; break;
            default: r += c;
        }
    }
    return r;
}
}  // namespace

std::string escaparTexto(std::string_view s) { return escaparHtml(s, false); }

std::string escaparAtributo(std::string_view s) { return escaparHtml(s, true); }

std::string literalJavaScript(std::string_view s) {
    std::string r = "\"";
    r.reserve(s.size() + 2);
    char u[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // U+2028 and U+2029 end a line in older JavaScript.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            r += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        switch (c) {
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                // Quotes and the characters of markup as escapes: the
                // literal then closes no attribute, script or comment.
                if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' ||
                    c == '/' || c == '`') {
                    std::snprintf(u, sizeof u, "\\u%04X", c);
                    r += u;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    r += '"';
    return r;
}

std::string HTML(const PaginaPropia& p) {
    std::string h;
    h.reserve(4096);
    h += "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Punto de venta</title><style>";
    h += estilo;
    h += "</style></head><body><main>";
    if (p.Esperando) h += "<div class=\"giro\" aria-hidden=\"true\"></div>";
    h += "<h1>" + escaparTexto(p.Titulo) + "</h1>";
    if (!p.Texto.empty()) h += "<p>" + escaparTexto(p.Texto) + "</p>";
    if (!p.Error.empty()) h += "<p class=\"error\">" + escaparTexto(p.Error) + "</p>";
    if (!p.Servidores.empty()) {
        h += "<div class=\"fila\">";
        for (std::size_t i = 0; i < p.Servidores.size(); ++i) {
            const std::string& s = p.Servidores[i];
            std::string sucursal = i < p.Sucursales.size() ? p.Sucursales[i] : std::string();
            boton(h, "", sucursal.empty() ? s : sucursal + " \u00b7 " + s, llamada("usarServidor", literalJavaScript(s)));
        }
        h += "</div>";
    }
    if (p.PideDireccion) {
        // Submitting loads nothing: the address goes to the program.
        std::string alEnviar =
            "event.preventDefault();" + llamada("usarServidor", "document.getElementById(\"direccion\").value");
        h += "<form class=\"fila\" onsubmit=\"" + escaparAtributo(alEnviar) +
             "\"><input type=\"text\" id=\"direccion\" value=\"" + escaparAtributo(p.Direccion) +
             "\" placeholder=\"Por ejemplo 192.168.1.10:8080\" autofocus autocomplete=\"off\" spellcheck=\"false\""
             // The caret goes after what is written, ready to correct its end.
             " onfocus=\"var n=this.value.length;this.setSelectionRange(n,n)\">"
             "<button type=\"submit\">Conectar</button></form>";
    }
    h += "<div class=\"fila\">";
    if (p.Reintentar) boton(h, "otro", "Reintentar", llamada("reintentar", ""));
    if (p.Buscar) boton(h, "otro", "Buscar en la red", llamada("buscar", ""));
    if (p.Nube) boton(h, "otro", "Usar la nube", llamada("usarServidor", literalJavaScript(nube)));
    h += "</div></main></body></html>\n";
    return h;
}

}  // namespace pdv
