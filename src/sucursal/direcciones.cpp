/*
 * Reduces server addresses to their origin and stores the chosen one in a small JSON file. Both
 * normalizarServidor and mismoOrigen rely on leerOrigen, which cuts off path, query and fragment
 * before parsing, so they agree on what counts as an address. Reading a remembered server tries
 * the user's file, then the program's, and normalizes what it finds; writing stores the text as
 * given.
 */
#include "sucursal/direcciones.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>

#include "base/formato.h"
#include "base/json.h"
#include "base/texto.h"
#include "plataforma/archivos.h"
#include "plataforma/carpeta_local.h"

namespace pdv {

namespace {

// Parses scheme and authority only. The authority ends at the first "/", "?"
// or "#" after "//" (RFC 3986, 3.2), so a path or query that a browser left
// unescaped cannot hide the origin. No host, no result.
std::optional<boost::urls::url> leerOrigen(std::string_view texto) {
    // Without a scheme the first colon may belong to a port, as in "caja:80"; the "//" test then
    // rejects the text.
    auto dosPuntos = texto.find(':');
    if (dosPuntos == std::string_view::npos) return std::nullopt;
    std::string_view resto = texto.substr(dosPuntos + 1);
    if (resto.substr(0, 2) != "//") return std::nullopt;
    auto fin = resto.find_first_of("/?#", 2);
    std::string_view origen = texto.substr(0, dosPuntos + 1 + (fin == std::string_view::npos ? resto.size() : fin));
    auto u = boost::urls::parse_uri(origen);
    // Boost 1.81 takes "caja:80a" as port 80 and path "a"; after the cut
    // above any path at all means the authority was malformed.
    if (!u || !u->has_authority() || u->encoded_host().empty() || !u->encoded_path().empty())
        return std::nullopt;
    // An owning copy, since the parsed view refers to the caller's text.
    return boost::urls::url(*u);
}

// The host without brackets, as written.
std::string_view nombreDelHost(const boost::urls::url_view& u) {
    if (u.host_type() == boost::urls::host_type::ipv6 || u.host_type() == boost::urls::host_type::ipvfuture)
        return u.encoded_host_address();
    return u.encoded_host();
}

}  // namespace

Resultado<std::string> normalizarServidor(std::string_view texto) {
    std::string_view s = recortarEspacios(texto);
    if (s.empty()) return Error::nuevo("falta la dirección del servidor");
    std::string completo = s.find("://") == std::string_view::npos ? "http://" + std::string(s) : std::string(s);
    auto u = leerOrigen(completo);
    if (!u) return errorf("«%s» no parece una dirección", texto);
    std::string esquema = minusculas(u->scheme());
    if (esquema != "http" && esquema != "https")
        return errorf("«%s» no es una dirección de internet ni de la red local", texto);
    // Host and port are copied one by one, so user information is left out and IPv6 brackets stay.
    std::string r = esquema + "://" + minusculas(u->encoded_host());
    // "caja:" has no port to keep.
    if (u->has_port() && !u->port().empty()) r += ":" + std::string(u->port());
    return r;
}

std::string puertoDe(const boost::urls::url_view& url) {
    if (url.has_port() && !url.port().empty()) return std::string(url.port());
    return igualesSinMayusculas(url.scheme(), "https") ? "443" : "80";
}

bool mismoOrigen(std::string_view a, std::string_view b) {
    // Parsing both sides first means that two unusable texts compare as different, even when they
    // are equal.
    auto x = leerOrigen(a), y = leerOrigen(b);
    if (!x || !y) return false;
    return igualesSinMayusculas(x->scheme(), y->scheme()) && igualesSinMayusculas(nombreDelHost(*x), nombreDelHost(*y)) &&
           puertoDe(*x) == puertoDe(*y);
}

// ---- Client files ----

std::string rutaClienteDelUsuario() { return unir(carpetaDelUsuario(), "cliente.json"); }
std::string rutaClienteDelPrograma() { return unir(carpetaDelPrograma(), "cliente.json"); }

std::string leerConfigCliente(const std::string& ruta) {
    auto contenido = leerArchivo(ruta);
    if (!contenido) return {};
    ConfigCliente c;
    if (Error e = json::leer(*contenido, c)) return {};
    return c.Servidor;
}

// A missing file, bad JSON and an invalid address all lead to the next path. When both fail, the
// two fields come back empty together.
ServidorRecordado buscarServidorGuardado(const std::string& rutaUsuario, const std::string& rutaPrograma) {
    for (const std::string* r : {&rutaUsuario, &rutaPrograma}) {
        auto d = normalizarServidor(leerConfigCliente(*r));
        if (d) return {*d, *r};
    }
    return {};
}

std::string servidorGuardado(const std::string& rutaUsuario, const std::string& rutaPrograma) {
    return buscarServidorGuardado(rutaUsuario, rutaPrograma).direccion;
}

// Creates the folder first, because a first save may find none; its error ends the call before
// anything is written.
Error guardarServidor(const std::string& ruta, const std::string& direccion) {
    if (Error e = crearCarpetas(carpetaDe(ruta), 0755)) return e;
    return escribirArchivo(ruta, json::escribirArchivo(ConfigCliente{direccion}), 0644);
}

}  // namespace pdv
