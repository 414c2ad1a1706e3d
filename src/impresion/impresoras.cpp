#include "impresion/impresoras.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/formato.h"
#include "base/tareas.h"
#include "impresion/sistema.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"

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

    // Name resolution and connecting share the one time-out, whatever the
    // resolver does: getaddrinfo cannot be interrupted, so a name is looked
    // up on a worker of its own that the delivery stops waiting for at the
    // deadline, and no connect starts after it.
    auto limite = std::chrono::steady_clock::now() + esperaDeConexion;
    auto destinos = resolver(host, puerto, limite);
    if (destinos.empty()) return noResponde;
    auto resto = limite - std::chrono::steady_clock::now();
    if (resto <= std::chrono::steady_clock::duration::zero()) return noResponde;

    asio::io_context io;
    tcp::socket socket(io);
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
        return errorf("se cortó el envío a la impresora: %s", textoDelSistema(errorDeEscritura));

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
