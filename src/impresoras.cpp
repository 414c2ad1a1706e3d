#include "impresoras.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "archivos.h"
#include "formato.h"
#include "plataforma.h"
#include "sistema.h"

namespace pdv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// The lock orders deliveries; it guards no data.
std::mutex cerrojoDeImpresion;

constexpr auto esperaDeConexion = std::chrono::seconds(4);
constexpr auto plazoDeEscritura = std::chrono::seconds(8);
}  // namespace

const Error& errorImpresoraNoEncontrada() {
    static const Error e = Error::nuevo("esa impresora no está en esta computadora");
    return e;
}

Catalogo impresoras(const Config& config) {
    Catalogo c;
    for (const auto& r : config.ImpresorasDeRed) c.impresoras.push_back({r.Nombre, "red", false, r.Direccion});
    auto sistema = impresorasDelSistema();
    if (sistema) {
        for (auto& i : *sistema) c.impresoras.push_back(std::move(i));
    } else {
        c.error = sistema.error();
    }
    if (!config.CarpetaDePrueba.empty()) c.impresoras.push_back({nombreArchivoDePrueba, "archivo", false, ""});
    return c;
}

Error imprimir(const Config& config, const std::string& nombre, std::string_view datos) {
    Catalogo c = impresoras(config);
    const Impresora* elegida = nullptr;
    for (const auto& i : c.impresoras)
        if (i.Nombre == nombre) {
            elegida = &i;
            break;
        }
    if (!elegida) return errorImpresoraNoEncontrada();
    std::lock_guard<std::mutex> l(cerrojoDeImpresion);
    if (elegida->Tipo == "red") return imprimirPorRed(elegida->direccion, datos);
    if (elegida->Tipo == "archivo") return guardarEnArchivo(config.CarpetaDePrueba, datos);
    return imprimirEnSistema(elegida->Nombre, datos);
}

std::string nombreDeTicket(int anio, int mes, int dia, int hora, int minuto, int segundo, int milisegundo,
                           int repeticion) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%03d", anio, mes, dia, hora, minuto, segundo,
                  milisegundo);
    std::string n = buf;
    if (repeticion > 1) n += "-" + std::to_string(repeticion);
    return n + ".bin";
}

Error guardarEnArchivo(const std::string& carpeta, std::string_view datos) {
    if (Error e = crearCarpetas(carpeta, 0755)) return e;
    HoraLocal h = horaLocal();
    // Never replace a ticket: a name already taken gets "-2", "-3", ...
    auto nombre = [&](int n) {
        return nombreDeTicket(h.anio, h.mes, h.dia, h.hora, h.minuto, h.segundo, h.milisegundo, n);
    };
    auto r = escribirConNombreLibre(carpeta, nombre, datos, 0644);
    if (!r) return r.error();
    return {};
}

bool separarHostPuerto(const std::string& d, std::string& host, std::string& puerto) {
    if (!d.empty() && d[0] == '[') {
        auto cierre = d.find(']');
        if (cierre == std::string::npos || cierre + 1 >= d.size() || d[cierre + 1] != ':') return false;
        host = d.substr(1, cierre - 1);
        puerto = d.substr(cierre + 2);
    } else {
        auto p = d.rfind(':');
        if (p == std::string::npos) return false;
        host = d.substr(0, p);
        if (host.find(':') != std::string::npos || host.find('[') != std::string::npos ||
            host.find(']') != std::string::npos)
            return false;
        puerto = d.substr(p + 1);
    }
    return !puerto.empty();
}

Error imprimirPorRed(const std::string& direccion, std::string_view datos) {
    Error noResponde = Error::nuevo(
        fmt("la impresora no responde en %s; revisa que esté encendida y conectada a la red", direccion));
    std::string host, puerto;
    if (!separarHostPuerto(direccion, host, puerto)) return noResponde;

    asio::io_context io;
    tcp::resolver resolvedor(io);
    tcp::socket socket(io);
    asio::steady_timer reloj(io);

    // Name resolution and connecting share the one time-out.
    bool conectado = false;
    reloj.expires_after(esperaDeConexion);
    reloj.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        resolvedor.cancel();
        boost::system::error_code ignorado;
        // Cancelled before closing: closing alone does not end a pending
        // connect or write under Wine.
        socket.cancel(ignorado);
        socket.close(ignorado);
    });
    resolvedor.async_resolve(host, puerto, [&](boost::system::error_code ec, tcp::resolver::results_type r) {
        if (ec) {
            reloj.cancel();
            return;
        }
        asio::async_connect(socket, r, [&](boost::system::error_code ec2, const tcp::endpoint&) {
            conectado = !ec2;
            reloj.cancel();
        });
    });
    io.run();
    if (!conectado || !socket.is_open()) return noResponde;

    // The write deadline runs from the connection.
    io.restart();
    boost::system::error_code errorDeEscritura;
    bool vencido = false;
    reloj.expires_after(plazoDeEscritura);
    reloj.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        vencido = true;
        boost::system::error_code ignorado;
        socket.cancel(ignorado);
        socket.close(ignorado);
    });
    asio::async_write(socket, asio::buffer(datos.data(), datos.size()),
                      [&](boost::system::error_code ec, std::size_t) {
                          errorDeEscritura = ec;
                          reloj.cancel();
                      });
    io.run();
    if (vencido) return Error::nuevo("se cortó el envío a la impresora: se agotó el tiempo de espera");
    if (errorDeEscritura)
        return Error::nuevo(fmt("se cortó el envío a la impresora: %s", textoDelSistema(errorDeEscritura)));

    // Whatever the printer sent back is read and dropped before closing, so
    // that closing does not reset the connection while the ticket is in flight.
    boost::system::error_code ignorado;
    socket.shutdown(tcp::socket::shutdown_send, ignorado);
    socket.non_blocking(true, ignorado);
    char basura[512];
    while (socket.read_some(asio::buffer(basura), ignorado) > 0) {
    }
    socket.close(ignorado);
    return {};
}

}  // namespace pdv
