/*
 * Finds servers by sending a UDP question over IPv4 and confirming the answers over HTTP.
 * Interface addresses become broadcast targets, each target gets the question through one socket,
 * and an answer datagram becomes a candidate URL made of the sender's address and the port the
 * datagram announces. Candidates are kept in a set until the wait is over, and only then are they
 * health-checked, one after another. buscarServidores blocks its caller throughout, since it runs
 * a private io_context to the end.
 */
#include "sucursal/busqueda.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <optional>
#include <set>

#include "base/formato.h"
#include "base/json.h"
#include "plataforma/plataforma.h"
#include "sucursal/salud.h"

namespace pdv {

std::string candidatoDeRespuesta(std::string_view datagrama, const std::string& host) {
    RespuestaBusqueda r;
    if (Error e = json::leer(datagrama, r)) return {};
    // A port outside TCP's range cannot be a web server either.
    if (r.Programa != "punto-de-venta" || r.Puerto <= 0 || r.Puerto > 65535 || host.empty()) return {};
    std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return fmt("http://%s:%d", h, r.Puerto);
}

namespace {
// Takes 4 bytes as they are, or the last 4 of a 16-byte IPv4-mapped address (::ffff:a.b.c.d). Any
// other length or prefix, an empty vector included, gives nullopt.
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
    // The limited broadcast is added before any filtering, so the result is never empty, even with
    // no usable interface.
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
    // Port 0 lets the system pick a free port. Answers return to it because sends and receives
    // share this socket.
    if (s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) return {};
    s.set_option(asio::socket_base::broadcast(true), ec);
    ignorarRechazosUdp(static_cast<std::intptr_t>(s.native_handle()));

    udp::resolver resolutor(io);
    for (const auto& t : destinos) {
        udp::endpoint destino;
        if (auto ip = asio::ip::make_address_v4(t, ec); !ec) {
            destino = udp::endpoint(ip, static_cast<unsigned short>(puerto));
        } else {
            if (t.empty() || t.find(':') != std::string::npos) continue;  // not IPv4
            auto rs = resolutor.resolve(udp::v4(), t, std::to_string(puerto),
                                        udp::resolver::numeric_service, ec);
            if (ec || rs.empty()) continue;
            destino = rs.begin()->endpoint();
        }
        // A failed send only leaves its code in ec, so one unreachable network does not keep the
        // question from the others.
        s.send_to(asio::buffer(preguntaDeBusqueda.data(), preguntaDeBusqueda.size()), destino, 0, ec);
    }

    // The wait counts from the end of the sends, however many answers arrive.
    std::set<std::string> candidatos;
    std::array<char, 1024> buf{};
    udp::endpoint remitente;
    asio::steady_timer reloj(io, espera);
    // On expiry the cancel makes the pending receive finish with an error, so no new one starts
    // and io.run() returns.
    reloj.async_wait([&](boost::system::error_code e) {
        if (!e) s.cancel(ec);
    });
    // Each receive reuses buf and remitente, so a handler must finish with both before it calls
    // recibir() again.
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
    io.run();
    s.close(ec);

    std::vector<std::string> sanos;
    for (const auto& c : candidatos)
        if (!consultarSalud(c, std::chrono::seconds(3)).error) sanos.push_back(c);
    std::sort(sanos.begin(), sanos.end());
    return sanos;
}

}  // namespace pdv
