#include "impresion/conexion_de_red.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

#include "base/tareas.h"
#include "impresion/impresoras.h"

namespace pdv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// The addresses of host:puerto, or none when they are not known by the limit.
std::vector<tcp::endpoint> resolver(const std::string& host, const std::string& puerto,
                                    std::chrono::steady_clock::time_point limite) {
    boost::system::error_code ec;
    // An address written as numbers needs no lookup and no worker.
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) {
        unsigned long n = 0;
        std::size_t usados = 0;
        try {
            n = std::stoul(puerto, &usados);
        } catch (const std::exception&) {
            usados = 0;
        }
        if (usados == puerto.size() && n <= 65535) return {tcp::endpoint(ip, static_cast<unsigned short>(n))};
    }
    // The worker may outlive the delivery.
    auto busqueda = lanzarConResultado([host, puerto] {
        asio::io_context io;
        tcp::resolver r(io);
        boost::system::error_code ec2;
        auto resultados = r.resolve(host, puerto, ec2);
        std::vector<tcp::endpoint> d;
        if (!ec2)
            for (const auto& e : resultados) d.push_back(e.endpoint());
        return d;
    });
    if (!busqueda.valid()) return {};
    return esperarHasta(busqueda, limite).value_or(std::vector<tcp::endpoint>{});
}
}  // namespace

bool conectarARed(asio::io_context& io, tcp::socket& socket, const std::string& direccion,
                  std::chrono::steady_clock::time_point limite) {
    std::string host, puerto;
    if (!separarHostPuerto(direccion, host, puerto)) return false;

    // Name resolution and connecting share the one time-out, whatever the
    // resolver does: getaddrinfo cannot be interrupted, so a name is looked
    // up on a worker of its own that the delivery stops waiting for at the
    // deadline, and no connect starts after it.
    auto destinos = resolver(host, puerto, limite);
    if (destinos.empty()) return false;
    auto resto = limite - std::chrono::steady_clock::now();
    if (resto <= std::chrono::steady_clock::duration::zero()) return false;

    asio::steady_timer reloj(io);
    bool conectado = false;
    reloj.expires_after(resto);
    reloj.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        boost::system::error_code ignorado;
        // Cancelled before closing: closing alone does not end a pending
        // connect or write under Wine.
        socket.cancel(ignorado);
        socket.close(ignorado);
    });
    asio::async_connect(socket, destinos, [&](boost::system::error_code ec, const tcp::endpoint&) {
        conectado = !ec;
        reloj.cancel();
    });
    io.restart();
    io.run();
    return conectado && socket.is_open();
}

}  // namespace pdv
