/*
 * Turns raw printer status into one LecturaDeEstado, whether it comes from three ESC/POS answer
 * bytes or from a CUPS queue, and maps the states that stop printing to errors and back. For
 * network printers it also keeps a shared table by address. A reading request takes its answer
 * from that table when it can; otherwise it starts or joins one query, run by a worker that
 * connects, asks, records the result and wakes the waiters. Deliveries announce their start and
 * end in the same table, so status bytes are kept out of a ticket being sent.
 */
#include "impresion/estado_impresora.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>

#include "base/formato.h"
#include "base/tareas.h"
#include "impresion/conexion_de_red.h"

namespace pdv {

namespace asio = boost::asio;
using asio::ip::tcp;

// One state is chosen by priority, so the order of the tests matters: causa 0x24 has both 0x04 and
// 0x20 set and gives estadoTapaAbierta, not estadoSinPapel. pocoPapel is set independently of that
// choice: papel 0x6C gives estadoSinPapel with pocoPapel true.
LecturaDeEstado decodificarEstado(unsigned char impresora, unsigned char causa, unsigned char papel) {
    LecturaDeEstado l;
    l.pocoPapel = (papel & 0x0C) != 0;
    if (causa & 0x04)
        l.estado = estadoTapaAbierta;
    else if ((causa & 0x20) || (papel & 0x60))
        l.estado = estadoSinPapel;
    else if (causa & 0x40)
        l.estado = estadoError;
    else if (impresora & 0x08)
        l.estado = estadoFueraDeLinea;
    else
        l.estado = estadoLista;
    return l;
}

// Collects flags from the whole comma-separated list before choosing, so the order of the reasons
// does not matter. "media-low-report,door-open-error" gives estadoTapaAbierta with pocoPapel true.
// An empty list gives estadoLista, unless estadoDeLaCola is 5.
LecturaDeEstado estadoDeCups(int estadoDeLaCola, std::string_view razones) {
    bool tapa = false, sinPapel = false, error = false, fuera = estadoDeLaCola == 5, poco = false;
    while (!razones.empty()) {
        auto coma = razones.find(',');
        std::string_view razon = razones.substr(0, coma);
        razones = coma == std::string_view::npos ? std::string_view() : razones.substr(coma + 1);
        // RFC 8011, section 5.4.12: a keyword may end in -report, -warning or -error.
        std::string_view base = razon;
        // Counts only for a keyword not recognised below: "media-empty-error" is still
        // estadoSinPapel, while an unknown keyword ending in -error becomes estadoError and one
        // ending in -warning is ignored.
        bool esError = false;
        for (std::string_view sufijo : {"-report", "-warning", "-error"})
            if (base.size() > sufijo.size() && base.substr(base.size() - sufijo.size()) == sufijo) {
                esError = sufijo == "-error";
                base.remove_suffix(sufijo.size());
                break;
            }
        if (base == "media-empty" || base == "media-needed")
            sinPapel = true;
        else if (base == "door-open" || base == "cover-open")
            tapa = true;
        else if (base == "media-low")
            poco = true;
        else if (base == "offline")
            fuera = true;
        else if (esError)
            error = true;
    }
    LecturaDeEstado l;
    l.pocoPapel = poco;
    l.estado = tapa ? estadoTapaAbierta
               : sinPapel ? estadoSinPapel
               : error    ? estadoError
               : fuera    ? estadoFueraDeLinea
                          : estadoLista;
    return l;
}

namespace {

struct Rechazo {
    const char* estado;
    Error error;
};

// The one table behind the three functions below. The Error objects are created once and shared,
// so the one that errorDeEstado wraps is the same one that estadoDelError looks for. A state added
// here starts to block printing.
const std::array<Rechazo, 4>& rechazos() {
    static const std::array<Rechazo, 4> r{{
        {estadoSinPapel, Error::nuevo("no tiene papel")},
        {estadoTapaAbierta, Error::nuevo("tiene la tapa abierta")},
        {estadoError, Error::nuevo("tiene un error")},
        {estadoFueraDeLinea, Error::nuevo("está fuera de línea")},
    }};
    return r;
}

}  // namespace

bool impideImprimir(std::string_view estado) {
    for (const auto& r : rechazos())
        if (estado == r.estado) return true;
    return false;
}

Error errorDeEstado(std::string_view estado, const std::string& nombre) {
    for (const auto& r : rechazos())
        if (estado == r.estado) return errorf("la impresora «%s» %w.", nombre, r.error);
    return {};
}

// The inverse of errorDeEstado: finds the wrapped table entry whatever text surrounds it. Empty
// for no error and for an error that did not come from a printer state.
std::string estadoDelError(const Error& e) {
    if (!e) return {};
    for (const auto& r : rechazos())
        if (e.es(r.error)) return r.estado;
    return {};
}

// Needs a connected socket made on this io, which is run here until its handlers finish. Without
// three answers it returns nullopt, and cortada tells why: true when a write or read failed by
// itself, false when plazo ran out. The socket is left for the caller to close.
std::optional<LecturaDeEstado> consultarEstado(asio::io_context& io, tcp::socket& socket,
                                               std::chrono::milliseconds plazo, bool& cortada) {
    cortada = false;
    asio::steady_timer reloj(io);
    bool vencido = false;
    reloj.expires_after(plazo);
    reloj.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        vencido = true;
        boost::system::error_code ignorado;
        socket.cancel(ignorado);
    });
    std::array<unsigned char, 3> respuestas{};
    std::size_t cuantas = 0;
    std::array<unsigned char, 64> buf{};
    std::function<void()> leerMas = [&] {
        socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t leidos) {
            if (ec) {
                // The timer's own cancel also arrives here as an error; vencido keeps it from
                // being taken for a lost connection.
                if (!vencido) cortada = true;
                reloj.cancel();
                return;
            }
            // Bytes that are not status answers are skipped, and the answers may arrive split over
            // several reads. They are kept in order of arrival, which decodificarEstado relies on.
            for (std::size_t i = 0; i < leidos && cuantas < respuestas.size(); ++i)
                if (esRespuestaDeEstado(buf[i])) respuestas[cuantas++] = buf[i];
            if (cuantas == respuestas.size()) {
                reloj.cancel();
                return;
            }
            leerMas();
        });
    };
    asio::async_write(socket, asio::buffer(consultaDeEstado.data(), consultaDeEstado.size()),
                      [&](boost::system::error_code ec, std::size_t) {
                          if (ec) {
                              if (!vencido) cortada = true;
                              reloj.cancel();
                              return;
                          }
                          leerMas();
                      });
    // An io_context that has already run, as it has after conectarARed, stays stopped; without the
    // restart, run() would return at once. The handlers hold references to the locals above, so
    // run() must finish before this function returns.
    io.restart();
    io.run();
    if (cuantas < respuestas.size()) return std::nullopt;
    return decodificarEstado(respuestas[0], respuestas[1], respuestas[2]);
}

// One query of a printer's status on a connection of its own; /estado
// requests that arrive meanwhile wait for the same one.
struct Consulta {
    std::mutex m;  // guards hecha and resultado
    std::condition_variable cv;
    bool hecha = false;
    LecturaDeEstado resultado;
    // Atomic because leer reads it without taking m, after its wait has timed out.
    std::atomic<bool> conectada{false};

    void terminar(LecturaDeEstado r) {
        {
            std::lock_guard<std::mutex> l(m);
            resultado = std::move(r);
            hecha = true;
        }
        cv.notify_all();
    }
    // Returns the result at once if the query has already ended, even when hasta is past; nullopt
    // means only that this caller stopped waiting, and the query goes on.
    std::optional<LecturaDeEstado> esperar(std::chrono::steady_clock::time_point hasta) {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_until(l, hasta, [this] { return hecha; })) return std::nullopt;
        return resultado;
    }
};

// Held through shared_ptr by the EstadosDeRed object and by its workers, so a slow query can still
// record its result after the object is gone.
struct EstadosDeRed::Datos {
    struct Entrada {
        std::optional<LecturaDeEstado> ultima;
        Reloj::time_point cuando{};
        // While this time is ahead, leer sends no query and empezarEntrega returns false. The zero
        // default means not muted.
        Reloj::time_point mudaHasta{};
        // A count rather than a flag, since deliveries to one address may overlap.
        int entregas = 0;
        std::shared_ptr<Consulta> enCurso;
    };
    explicit Datos(Plazos p) : plazos(p) {}
    const Plazos plazos;
    std::mutex m;  // guards entradas
    std::map<std::string, Entrada> entradas;

    // With m held.
    void anotar(Entrada& e, const std::optional<LecturaDeEstado>& lectura) {
        auto ahora = Reloj::now();
        e.cuando = ahora;
        if (lectura) {
            e.ultima = lectura;
        } else {
            // Connected but no answer: a printer that does not speak the
            // query, or one busy with something else. Left alone a while.
            e.ultima = LecturaDeEstado{};
            e.mudaHasta = ahora + plazos.silencio;
        }
    }
};

namespace {

// Runs on a worker of its own; the data outlive the object that asked.
void consultarPorRed(const std::shared_ptr<EstadosDeRed::Datos>& d, const std::string& direccion,
                     const std::shared_ptr<Consulta>& c);

}  // namespace

EstadosDeRed::EstadosDeRed() : EstadosDeRed(Plazos{}) {}
EstadosDeRed::EstadosDeRed(Plazos p) : d_(std::make_shared<Datos>(p)) {}

const EstadosDeRed::Plazos& EstadosDeRed::plazos() const { return d_->plazos; }

// All the waits share one deadline, so ten silent printers take no longer than one. Answers come
// back in the order of direcciones.
std::vector<LecturaDeEstado> EstadosDeRed::leer(const std::vector<std::string>& direcciones) {
    auto hasta = Reloj::now() + d_->plazos.total;
    std::vector<LecturaDeEstado> r(direcciones.size());
    std::vector<std::shared_ptr<Consulta>> consultas(direcciones.size());
    std::vector<std::size_t> nuevas;
    {
        std::lock_guard<std::mutex> l(d_->m);
        auto ahora = Reloj::now();
        for (std::size_t i = 0; i < direcciones.size(); ++i) {
            auto& e = d_->entradas[direcciones[i]];
            if (e.entregas > 0) {
                // A query now would land in the middle of the ticket.
                r[i] = e.ultima.value_or(LecturaDeEstado{});
            } else if (ahora < e.mudaHasta) {
                r[i] = LecturaDeEstado{};
            } else if (e.ultima && ahora - e.cuando < d_->plazos.frescura) {
                r[i] = *e.ultima;
            } else {
                // An address repeated in the list, or asked for by another thread, finds enCurso
                // set and joins that query instead of opening a second connection.
                if (!e.enCurso) {
                    e.enCurso = std::make_shared<Consulta>();
                    nuevas.push_back(i);
                }
                consultas[i] = e.enCurso;
            }
        }
    }
    // Launched after releasing the lock, as the workers take it themselves.
    for (std::size_t i : nuevas) {
        auto d = d_;
        auto c = consultas[i];
        std::string dir = direcciones[i];
        if (!lanzar([d, c, dir] { consultarPorRed(d, dir, c); })) {
            {
                // Clearing enCurso lets a later call try again, and terminar frees callers on
                // other threads that already joined this query. Nothing is recorded in the table.
                std::lock_guard<std::mutex> l(d_->m);
                d_->entradas[dir].enCurso.reset();
            }
            c->terminar(LecturaDeEstado{});
        }
    }
    for (std::size_t i = 0; i < direcciones.size(); ++i) {
        if (!consultas[i]) continue;
        auto hecha = consultas[i]->esperar(hasta);
        if (hecha)
            r[i] = *hecha;
        else
            r[i].estado = consultas[i]->conectada ? estadoDesconocido : estadoNoResponde;
    }
    return r;
}

// The delivery is counted even when the result is false, so terminarEntrega must be called in both
// cases; otherwise leer would keep answering with the last reading and never query this address
// again.
bool EstadosDeRed::empezarEntrega(const std::string& direccion) {
    std::lock_guard<std::mutex> l(d_->m);
    auto& e = d_->entradas[direccion];
    ++e.entregas;
    return !(Reloj::now() < e.mudaHasta);
}

void EstadosDeRed::terminarEntrega(const std::string& direccion) {
    std::lock_guard<std::mutex> l(d_->m);
    auto& e = d_->entradas[direccion];
    if (e.entregas > 0) --e.entregas;
}

void EstadosDeRed::anotar(const std::string& direccion, const std::optional<LecturaDeEstado>& lectura) {
    std::lock_guard<std::mutex> l(d_->m);
    d_->anotar(d_->entradas[direccion], lectura);
}

namespace {

void consultarPorRed(const std::shared_ptr<EstadosDeRed::Datos>& d, const std::string& direccion,
                     const std::shared_ptr<Consulta>& c) {
    asio::io_context io;
    tcp::socket socket(io);
    LecturaDeEstado r;
    std::optional<LecturaDeEstado> anotada;
    bool anotar = true;
    if (!conectarARed(io, socket, direccion, EstadosDeRed::Reloj::now() + d->plazos.conexion)) {
        r.estado = estadoNoResponde;
        // Recorded as a real reading: it is repeated while fresh, but it does not mute the address
        // as a connected printer's silence does.
        anotada = r;
    } else {
        c->conectada = true;
        bool entregando = false;
        {
            // Checked again because a delivery may have begun while this worker was connecting.
            // The last reading is then handed out without being recorded, so its age stays true.
            std::lock_guard<std::mutex> l(d->m);
            auto& e = d->entradas[direccion];
            entregando = e.entregas > 0;
            if (entregando) r = e.ultima.value_or(LecturaDeEstado{});
        }
        if (entregando) {
            anotar = false;
        } else {
            bool cortada = false;
            anotada = consultarEstado(io, socket, d->plazos.respuesta, cortada);
            if (anotada)
                r = *anotada;
            else
                anotar = !cortada;  // a closed connection says nothing of the printer
        }
        boost::system::error_code ignorado;
        socket.shutdown(tcp::socket::shutdown_both, ignorado);
        socket.close(ignorado);
    }
    {
        // Recording and clearing enCurso happen under one lock, so a concurrent leer sees either
        // the running query or its recorded outcome. The waiters are woken afterwards.
        std::lock_guard<std::mutex> l(d->m);
        auto& e = d->entradas[direccion];
        if (anotar) d->anotar(e, anotada);
        if (e.enCurso == c) e.enCurso.reset();
    }
    c->terminar(r);
}

}  // namespace

EstadosDeRed& estadosDeRed() {
    static EstadosDeRed e;
    return e;
}

}  // namespace pdv
