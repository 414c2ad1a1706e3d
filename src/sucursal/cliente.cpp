/*
 * Covers what a client needs to settle on a server: reducing addresses to a canonical origin,
 * remembering one in a JSON file, asking a server for its health and searching the local network.
 * Remembered text goes through normalizarServidor when it is read back, so a file with a bad
 * address counts as having none. The search feeds each UDP answer to candidatoDeRespuesta and
 * keeps the candidates that consultarSalud accepts. Nothing is shared between calls except the
 * files on disk, and both the health check and the search block their caller.
 */
#include "sucursal/cliente.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>
#include <set>

#include "base/formato.h"
#include "base/json.h"
#include "base/texto.h"
#include "plataforma/archivos.h"
#include "plataforma/carpeta_local.h"
#include "plataforma/http_cliente.h"
#include "plataforma/plataforma.h"

namespace pdv {

namespace {

// Parses scheme and authority only. The authority ends at the first "/", "?"
// or "#" after "//" (RFC 3986, 3.2), so a path or query that a browser left
// unescaped cannot hide the origin. No host, no result.
std::optional<boost::urls::url> leerOrigen(std::string_view texto) {
    // The first colon must end the scheme. "caja:80" fails the "//" test below, so callers have to
    // supply a scheme; normalizarServidor adds one.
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
    // The parse result only views the caller's text. Copying it into a url gives the result its
    // own storage, so it can outlive that text.
    return boost::urls::url(*u);
}

// The host without brackets, as written.
std::string_view nombreDelHost(const boost::urls::url_view& u) {
    // The returned view points into the text of the URL passed in, so that URL must outlive it.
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
    // Built from scheme, host and port alone, which drops any user information before an "@".
    // encoded_host keeps the brackets of an IPv6 literal, so the result is still a valid URL.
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
    auto x = leerOrigen(a), y = leerOrigen(b);
    if (!x || !y) return false;
    return igualesSinMayusculas(x->scheme(), y->scheme()) && igualesSinMayusculas(nombreDelHost(*x), nombreDelHost(*y)) &&
           puertoDe(*x) == puertoDe(*y);
}

// ---- Client files ----

std::string rutaClienteDelUsuario() { return unir(carpetaDelUsuario(), "cliente.json"); }
std::string rutaClienteDelPrograma() { return unir(carpetaDelPrograma(), "cliente.json"); }

// Each failure collapses into an empty string, which normalizarServidor rejects, so
// buscarServidorGuardado moves on to the next file without a special case.
std::string leerConfigCliente(const std::string& ruta) {
    auto contenido = leerArchivo(ruta);
    if (!contenido) return {};
    ConfigCliente c;
    if (Error e = json::leer(*contenido, c)) return {};
    return c.Servidor;
}

// The order of the list is the precedence: the program's file is read only when the user's yields
// no valid address.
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

// The folder must exist before the write, and a failure to create it is returned without touching
// the file. The address is stored as given; normalizing happens on reading.
Error guardarServidor(const std::string& ruta, const std::string& direccion) {
    if (Error e = crearCarpetas(carpetaDe(ruta), 0755)) return e;
    return escribirArchivo(ruta, json::escribirArchivo(ConfigCliente{direccion}), 0644);
}

// ---- Health check ----

namespace {
// A health reply is a few hundred bytes; more than this is not one.
constexpr std::size_t limiteDelCuerpo = 256 * 1024;
}  // namespace

// Identity is judged before status. A 200 with a foreign page is "not a point of sale", while a
// 503 whose body carries the right application name is reported as a database that is not ready.
// In that second case salud has been filled in although an error is returned.
Error juzgarSalud(int estado, std::string_view cuerpo, Salud& salud) {
    if (Error e = json::leerPrimero(cuerpo, salud); e || salud.Aplicacion != nombreDeLaAplicacion)
        return Error::nuevo("contesta, pero no es un punto de venta");
    if (estado == 200) return {};
    return Error::nuevo("contesta, pero su base de datos no está lista");
}

ConsultaDeSalud consultarSalud(const std::string& servidor, std::chrono::milliseconds limite) {
    ConsultaDeSalud r;
    PedidoHttp pedido;
    pedido.url = servidor + "/salud";
    pedido.limite = limite;
    std::string cuerpo;
    int estado = 0;
    ReceptorHttp receptor;
    // Recorded at the header, so a transfer that breaks off or is stopped later still counts as an
    // answer and its body is judged.
    receptor.alEncabezado = [&](const EncabezadoHttp& e) {
        r.contesto = true;
        estado = e.estado;
        return true;
    };
    // Only the first JSON value counts, so reading stops once it is whole.
    receptor.alRecibir = [&](std::string_view trozo) {
        // A chunk may end in the middle of the JSON, so the whole accumulated body is parsed again
        // each time. Returning false asks for no more data.
        cuerpo.append(trozo);
        if (cuerpo.size() >= limiteDelCuerpo) return false;
        return !json::analizarPrimero(cuerpo).ok();
    };
    auto res = pedirHttp(pedido, receptor);
    if (res) {
        r.contesto = true;
        estado = res->estado;
    }
    // With contesto still false, res cannot hold a response, so res.error() is valid here.
    if (!r.contesto) {
        r.error = errorf("no contesta (%s)", recortarError(res.error()));
        return r;
    }
    // A body cut short by the limit is judged as far as it came.
    r.error = juzgarSalud(estado, cuerpo, r.salud);
    return r;
}

// Walks from the outermost error inwards and stops at the first network error that has a cause;
// the cause's text is the short reason shown inside "no contesta (...)".
std::string recortarError(const Error& e) {
    for (Error x = e; x; x = x.causa())
        if (x.esDeRed() && x.causa()) return x.causa().texto();
    return e.texto();
}

// ---- Search ----

std::string candidatoDeRespuesta(std::string_view datagrama, const std::string& host) {
    RespuestaBusqueda r;
    if (Error e = json::leer(datagrama, r)) return {};
    // A port outside TCP's range cannot be a web server either.
    if (r.Programa != "punto-de-venta" || r.Puerto <= 0 || r.Puerto > 65535 || host.empty()) return {};
    std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return fmt("http://%s:%d", h, r.Puerto);
}

namespace {
// Only 4 raw bytes or the 16-byte mapped form ending in the IPv4 address are accepted; a true IPv6
// address gives nullopt, and destinosDe then skips that interface.
std::optional<std::array<std::uint8_t, 4>> comoIPv4(const std::vector<std::uint8_t>& b) {
    static constexpr std::uint8_t mapeada[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::array<std::uint8_t, 4> r{};
    if (b.size() == 4) {
        std::copy(b.begin(), b.end(), r.begin());
        return r;
    }
    if (b.size() == 16 && std::equal(b.begin(), b.begin() + 12, std::begin(mapeada))) {
        std::copy(b.begin() + 12, b.end(), r.begin());
        return r;
    }
    return std::nullopt;
}

// The all-0xFF prefix is tested first because comoIPv4 expects ten zeros there and would refuse
// such a mask. The 4-byte and mapped forms fall through to it.
std::optional<std::array<std::uint8_t, 4>> comoMascaraIPv4(const std::vector<std::uint8_t>& b) {
    // Some systems hold an IPv4 mask in 16 bytes led by twelve 0xFF.
    if (b.size() == 16 && std::all_of(b.begin(), b.begin() + 12, [](std::uint8_t x) { return x == 0xFF; })) {
        std::array<std::uint8_t, 4> r{};
        std::copy(b.begin() + 12, b.end(), r.begin());
        return r;
    }
    return comoIPv4(b);
}
}  // namespace

std::vector<std::string> destinosDe(const std::vector<DireccionDeInterfaz>& direcciones) {
    std::vector<std::string> r{"255.255.255.255"};
    for (const auto& d : direcciones) {
        if (!d.activa || d.bucle || !d.difusion) continue;
        auto ip = comoIPv4(d.direccion);
        auto mascara = comoMascaraIPv4(d.mascara);
        if (!ip || !mascara) continue;
        if ((*ip)[0] == 169 && (*ip)[1] == 254) continue;  // link-local
        std::array<std::uint8_t, 4> b{};
        for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>((*ip)[i] | ~(*mascara)[i]);
        r.push_back(fmt("%d.%d.%d.%d", b[0], b[1], b[2], b[3]));
    }
    return r;
}

std::vector<std::string> destinosDeBusqueda() { return destinosDe(direccionesDeInterfaces()); }

std::vector<std::string> buscarServidores(const std::vector<std::string>& destinos, int puerto,
                                          std::chrono::milliseconds espera) {
    namespace asio = boost::asio;
    using asio::ip::udp;
    boost::system::error_code ec;
    asio::io_context io;
    udp::socket s(io);
    if (s.open(udp::v4(), ec); ec) return {};
    if (s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) return {};
    // Systems refuse a send to a broadcast address unless the socket has this option set.
    s.set_option(asio::socket_base::broadcast(true), ec);
    ignorarRechazosUdp(static_cast<std::intptr_t>(s.native_handle()));

    udp::resolver resolutor(io);
    for (const auto& t : destinos) {
        udp::endpoint destino;
        // A literal address skips the resolver; anything else is treated as a host name, and a
        // name that does not resolve is passed over.
        if (auto ip = asio::ip::make_address_v4(t, ec); !ec) {
            destino = udp::endpoint(ip, static_cast<unsigned short>(puerto));
        } else {
            if (t.empty() || t.find(':') != std::string::npos) continue;  // not IPv4
            auto rs = resolutor.resolve(udp::v4(), t, std::to_string(puerto),
                                        udp::resolver::numeric_service, ec);
            if (ec || rs.empty()) continue;
            destino = rs.begin()->endpoint();
        }
        s.send_to(asio::buffer(preguntaDeBusqueda.data(), preguntaDeBusqueda.size()), destino, 0, ec);
    }

    // The wait counts from the end of the sends, however many answers arrive.
    std::set<std::string> candidatos;
    std::array<char, 1024> buf{};
    udp::endpoint remitente;
    asio::steady_timer reloj(io, espera);
    // When the time is up, e is clear and the pending receive is cancelled. If a receive fails
    // first, it cancels this timer instead, and the set e keeps the handler from acting. Either
    // way no work is left and io.run() returns.
    reloj.async_wait([&](boost::system::error_code e) {
        if (!e) s.cancel(ec);
    });
    // Kept in a named function so the handler can start the next receive. Only one is pending at a
    // time, which lets them all share buf and remitente.
    std::function<void()> recibir = [&] {
        s.async_receive_from(asio::buffer(buf), remitente, [&](boost::system::error_code e, std::size_t n) {
            if (e) {
                reloj.cancel();
                return;
            }
            std::string host = remitente.address().to_string();
            std::string c = candidatoDeRespuesta(std::string_view(buf.data(), n), host);
            if (!c.empty()) candidatos.insert(c);
            recibir();
        });
    };
    recibir();
    // The handlers capture locals by reference, which holds because they all run inside this call.
    io.run();
    s.close(ec);

    std::vector<std::string> sanos;
    // The set merges repeated answers with the same address and port, but a server answering from
    // two addresses is two candidates. Checks run in turn at up to 3 seconds each, so four silent
    // candidates can add 12 seconds to espera.
    for (const auto& c : candidatos)
        if (!consultarSalud(c, std::chrono::seconds(3)).error) sanos.push_back(c);
    std::sort(sanos.begin(), sanos.end());
    return sanos;
}

}  // namespace pdv
