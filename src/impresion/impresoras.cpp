/*
 * Builds one list of printers from the configuration, the system and the test folder, and delivers
 * a ticket to the one picked by name. imprimir makes a fresh list without statuses, takes the
 * print lock and sends the bytes over the network, to a file or to the system, according to Tipo.
 * For statuses, a worker asks the network printers while the same list is built, and answers are
 * joined to printers by position. Both paths meet in the shared EstadosDeRed, where a network
 * delivery with a check marks its printer and notes the reading.
 */
#include "impresion/impresoras.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/formato.h"
#include "base/tareas.h"
#include "impresion/conexion_de_red.h"
#include "impresion/estado_impresora.h"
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

namespace {
// Network printers keep their configured order, on which impresorasConEstado relies. A failed
// system listing only fills c.error; the other printers stay in the list.
Catalogo catalogo(const Config& config, bool conEstado) {
    Catalogo c;
    for (const auto& r : config.ImpresorasDeRed) {
        Impresora i{r.Nombre, "red", false, r.Direccion};
        i.conEstado = r.Estado;
        c.impresoras.push_back(std::move(i));
    }
    auto sistema = impresorasDelSistema(conEstado);
    if (sistema) {
        for (auto& i : *sistema) c.impresoras.push_back(std::move(i));
    } else {
        c.error = sistema.error();
    }
    if (!config.CarpetaDePrueba.empty()) {
        Impresora i{nombreArchivoDePrueba, "archivo", false, ""};
        i.Estado = estadoLista;
        c.impresoras.push_back(std::move(i));
    }
    return c;
}
}  // namespace

Catalogo impresoras(const Config& config) { return catalogo(config, false); }

Catalogo impresorasConEstado(const Config& config) {
    // The network printers are asked first, on workers, while the system's
    // list is read; their second runs from here.
    std::vector<std::string> direcciones;
    for (const auto& r : config.ImpresorasDeRed)
        if (r.Estado) direcciones.push_back(r.Direccion);
    if (direcciones.empty()) return catalogo(config, true);
    std::vector<LecturaDeEstado> lecturas;
    // The addresses are captured by copy because the wait below can give up while the worker still
    // runs.
    auto pregunta = lanzarConResultado([direcciones] { return estadosDeRed().leer(direcciones); });
    Catalogo c = catalogo(config, true);
    if (!pregunta.valid())
        lecturas = estadosDeRed().leer(direcciones);
    else if (auto r = esperarHasta(pregunta, std::chrono::steady_clock::now() + estadosDeRed().plazos().total +
                                                 std::chrono::seconds(1)))
        lecturas = std::move(*r);
    // The k-th reading belongs to the k-th printer with conEstado: if only the first and third
    // network printers are asked, lecturas[1] goes to the third. After a timeout lecturas is empty
    // and every status stays as catalogo left it.
    std::size_t k = 0;
    for (auto& i : c.impresoras) {
        if (!i.conEstado) continue;
        if (k >= lecturas.size()) break;
        i.Estado = lecturas[k].estado;
        i.PocoPapel = lecturas[k].pocoPapel;
        ++k;
    }
    return c;
}

Error imprimir(const Config& config, const std::string& nombre, std::string_view datos) {
    // Listing happens before the lock, so a slow one holds up no other delivery. Of two printers
    // with the same name the first wins, so a network printer hides a system one. elegida points
    // into c, which must not change until the delivery ends.
    Catalogo c = impresoras(config);
    const Impresora* elegida = nullptr;
    for (const auto& i : c.impresoras)
        if (i.Nombre == nombre) {
            elegida = &i;
            break;
        }
    if (!elegida) return errorImpresoraNoEncontrada();
    std::lock_guard<std::mutex> l(cerrojoDeImpresion);
    if (elegida->Tipo == "red") {
        RevisionPrevia revision{estadosDeRed(), elegida->Nombre};
        return imprimirPorRed(elegida->direccion, datos, elegida->conEstado ? &revision : nullptr);
    }
    if (elegida->Tipo == "archivo") return guardarEnArchivo(config.CarpetaDePrueba, datos);
    return imprimirEnSistema(elegida->Nombre, datos);
}

// At 9:07:02 and 45 ms the time part is "090702.045"; repeat 2 then adds "-2" before ".bin", and 1
// adds nothing.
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
    // The clock is read once, so further tries change only the repeat number.
    HoraLocal h = horaLocal();
    // Never replace a ticket: a name already taken gets "-2", "-3", ...
    auto nombre = [&](int n) {
        return nombreDeTicket(h.anio, h.mes, h.dia, h.hora, h.minuto, h.segundo, h.milisegundo, n);
    };
    auto r = escribirConNombreLibre(carpeta, nombre, datos, 0644);
    if (!r) return r.error();
    return {};
}

// In "[a::b]:9100" the bracket closes at 5, so the host is the 4 characters from 1 and the port
// starts at 7. Without brackets a host holding a colon is refused, since its last group could pass
// for the port. The outputs count only when this returns true; the port is not checked to be a
// number.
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

Error imprimirPorRed(const std::string& direccion, std::string_view datos, const RevisionPrevia* revisar) {
    Error noResponde = Error::nuevo(
        fmt("la impresora no responde en %s; revisa que esté encendida y conectada a la red", direccion));
    asio::io_context io;
    tcp::socket socket(io);
    if (!conectarARed(io, socket, direccion, std::chrono::steady_clock::now() + esperaDeConexion))
        return noResponde;

    // While the ticket is delivered, /estado sends the printer no query.
    struct Entrega {
        const RevisionPrevia* r;
        const std::string& direccion;
        // Initialised after r and direccion, which it reads, so the member order matters. The
        // destructor ends the delivery on every return below, also when the answer here was not to
        // ask.
        bool preguntar = r && r->estados.empezarEntrega(direccion);
        ~Entrega() {
            if (r) r->estados.terminarEntrega(direccion);
        }
    } entrega{revisar, direccion};

    // The queries go before the first byte of the ticket, never inside it. A
    // printer that gives no answer in time gets the ticket as without them.
    if (entrega.preguntar) {
        bool cortada = false;
        auto lectura = consultarEstado(io, socket, revisar->estados.plazos().respuesta, cortada);
        if (cortada) return Error::nuevo("se cortó el envío a la impresora: cerró la conexión antes del ticket");
        // An empty reading is noted too, which makes the printer mute for later checks, and the
        // ticket still goes out.
        revisar->estados.anotar(direccion, lectura);
        if (lectura && impideImprimir(lectura->estado)) {
            boost::system::error_code ignorado;
            socket.shutdown(tcp::socket::shutdown_both, ignorado);
            socket.close(ignorado);
            return errorDeEstado(lectura->estado, revisar->nombre);
        }
    }

    // The write deadline runs from the connection.
    asio::steady_timer reloj(io);
    // A context that has run out of work stays stopped, and run() would return at once without
    // writing.
    io.restart();
    boost::system::error_code errorDeEscritura;
    bool vencido = false;
    reloj.expires_after(plazoDeEscritura);
    // Cancelling the timer also calls this, with an error, and must not count as a timeout.
    // vencido is tested before errorDeEscritura because closing the socket makes the write fail as
    // well.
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
                          // Without this, run() would last until the deadline even after a
                          // finished write.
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
    // Without blocking, the loop ends when nothing is waiting instead of hanging on a silent
    // printer.
    socket.non_blocking(true, ignorado);
    char basura[512];
    while (socket.read_some(asio::buffer(basura), ignorado) > 0) {
    }
    socket.close(ignorado);
    return {};
}

}  // namespace pdv
