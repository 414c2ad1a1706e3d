#include "servicio/http_servidor.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/formato.h"
#include "base/tareas.h"
#include "base/texto.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"


namespace pdv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t limiteDeEncabezados = 64 * 1024;

// glibc keeps the memory of a large request in the arena of the thread that
// read it; a service that runs all day would hold megabytes for every thread
// that once read a big ticket. After such a request it goes back at once.
constexpr std::size_t cuerpoGrande = 64 * 1024;

// A worker thread with nothing to do for this long ends.
constexpr auto ociosoMaximo = std::chrono::seconds(10);

using Reloj = std::chrono::steady_clock;

// Worker threads, made when a task finds none free and ended after a while
// with nothing to do. Each connection has at most one task at a time, so
// there are never more than the connections.
class Obreros : public std::enable_shared_from_this<Obreros> {
public:
    // False when no thread could be made for it.
    [[nodiscard]] bool encargar(std::function<void()> tarea) {
        std::unique_lock<std::mutex> l(m_);
        if (fin_) return false;
        tareas_.push_back(std::move(tarea));
        if (libres_ >= tareas_.size()) {
            l.unlock();
            cv_.notify_one();
            return true;
        }
        if (lanzar([self = shared_from_this()] { self->trabajar(); })) return true;
        tareas_.pop_back();
        return false;
    }
    // Free workers end; tasks already given still run.
    void detener() {
        {
            std::lock_guard<std::mutex> l(m_);
            fin_ = true;
        }
        cv_.notify_all();
    }

private:
    void trabajar() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            ++libres_;
            cv_.wait_for(l, ociosoMaximo, [this] { return fin_ || !tareas_.empty(); });
            --libres_;
            if (tareas_.empty()) return;  // idle for long, or stopped
            auto tarea = std::move(tareas_.front());
            tareas_.pop_front();
            l.unlock();
            tarea();
            tarea = nullptr;  // what it holds goes before the lock is taken again
            l.lock();
        }
    }

    std::mutex m_;  // guards tareas_, libres_ and fin_
    std::condition_variable cv_;
    std::deque<std::function<void()>> tareas_;
    std::size_t libres_ = 0;
    bool fin_ = false;
};

}  // namespace

using Parser = http::request_parser<http::empty_body>;

struct ServidorHttp::Estado : std::enable_shared_from_this<ServidorHttp::Estado> {
    class Conexion;

    // A few event loops share the idle connections and the quick requests;
    // the acceptor and the sweep live in the first.
    static std::deque<asio::io_context> crearBucles() {
        std::deque<asio::io_context> b;
        unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < n; ++i) b.emplace_back(1);
        return b;
    }
    Estado() {
        for (auto& b : bucles) trabajos.emplace_back(b.get_executor());
    }
    std::deque<asio::io_context> bucles = crearBucles();
    // Every loop keeps running while every place is taken and nothing is pending.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> trabajos;
    tcp::acceptor aceptador{bucles.front()};
    // Closes the connections whose request is late; runs while there are connections.
    asio::steady_timer barrido{bucles.front()};
    std::size_t siguiente = 0;  // the loop of the next connection
    Manejador manejador;
    std::size_t maximo = 256;
    Reloj::duration plazo = std::chrono::seconds(10);
    int puerto = 0;
    std::shared_ptr<Obreros> obreros = std::make_shared<Obreros>();

    std::mutex cerrojo;  // guards conexiones, pendiente, esperandoLugar, barriendo and detenido
    std::set<Conexion*> conexiones;
    // Accepted when every place was busy; it waits for one, unread.
    std::optional<tcp::socket> pendiente;
    bool esperandoLugar = false;
    bool barriendo = false;
    bool detenido = false;

    void aceptar();
    // False when the connection has to wait for a place.
    bool admitir(tcp::socket s);
    void barrer();
    void programarBarrido();
    // With the lock held: whether some connection waits for a request (and
    // could make room), and whether every place is taken by a connection
    // that is not being closed.
    [[nodiscard]] bool hayOciosa() const;
    [[nodiscard]] bool lleno() const;
    // With the lock held: closes the connection idle the longest, if one is.
    bool hacerLugar();
    void quitar(Conexion& c);
};

using Conexion = ServidorHttp::Estado::Conexion;

namespace {

class PeticionBeast : public Peticion {
public:
    // enBucle: the request is served in an event loop, and may be answered later.
    PeticionBeast(Conexion& c, tcp::socket& s, beast::flat_buffer& b, Parser& p, bool enBucle)
        : conexion_(c), socket_(s), buffer_(b), parser_(p), enBucle_(enBucle) {
        const auto& req = parser_.get();
        metodo_ = std::string(req.method_string());
        auto objetivo = req.target();
        auto q = objetivo.find('?');
        ruta_ = std::string(objetivo.substr(0, q));
        version_ = req.version();
        mantener_ = req.keep_alive();
    }
    const std::string& metodo() const override { return metodo_; }
    const std::string& ruta() const override { return ruta_; }
    std::string encabezado(std::string_view nombre) const override {
        auto it = parser_.get().find(beast::string_view(nombre.data(), nombre.size()));
        if (it == parser_.get().end()) return {};
        return std::string(it->value());
    }
    bool tieneEncabezado(std::string_view nombre) const override {
        return parser_.get().find(beast::string_view(nombre.data(), nombre.size())) != parser_.get().end();
    }
    Resultado<std::string> leerCuerpo(std::size_t limite) override;
    std::function<void()> diferir() override;

    std::size_t leido() const { return leido_; }
    bool cuerpoPendiente() const {
        if (cuerpoLeido_) return cuerpoIncompleto_;
        return !parser_.is_done();
    }
    unsigned version() const { return version_; }
    bool mantener() const { return mantener_; }

private:
    Conexion& conexion_;
    tcp::socket& socket_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    bool enBucle_;
    std::string metodo_, ruta_;
    unsigned version_ = 11;
    bool mantener_ = false;
    bool cuerpoLeido_ = false;
    bool cuerpoIncompleto_ = false;
    std::size_t leido_ = 0;
};

}  // namespace

// One connection. It waits for requests in its event loop; its requests run
// there, on a worker, or (from its first request with a body) in a worker
// that keeps it to the end.
//
// The phase says what it is doing. The sweep and the bound move a waiting
// connection to "cerrando" and then close it; only the connection itself
// moves out of "atendiendo", so a request whose header was read is never cut
// off. detener marks every connection, and a busy one ends after its reply.
class ServidorHttp::Estado::Conexion : public std::enable_shared_from_this<Conexion> {
public:
    enum Fase : int {
        esperando,   // for the header of the next request
        cuerpo,      // for the body, which the handler is reading
        atendiendo,  // in the handler, or writing the reply
        cerrando,
    };

    Conexion(std::shared_ptr<Estado> servidor, tcp::socket s)
        : servidor_(std::move(servidor)), socket_(std::move(s)), desde_(Reloj::now().time_since_epoch().count()) {}
    tcp::socket& socket() { return socket_; }

    [[nodiscard]] int fase() const { return fase_.load(); }
    // Whether a connection in this phase waits for its client (the sweep and
    // the bound may close it).
    [[nodiscard]] static bool aguarda(int fase) { return fase == esperando || fase == cuerpo; }
    // When the wait for the current request began.
    [[nodiscard]] Reloj::rep desde() const { return desde_.load(std::memory_order_relaxed); }
    bool pasar(int de, int a) { return fase_.compare_exchange_strong(de, a); }
    void marcarCerrando() { fase_.store(cerrando); }
    // With the server's lock held, once the phase is "cerrando": ends the
    // wait of the connection.
    void cerrar();

    // In its loop.
    void leer();
    // In its loop, from the handler: the reply will be written when the
    // returned function is called.
    std::function<void()> diferir();
    // From a worker: a blocking read (leer(ec)) that waits for data a slice
    // at a time, so that a connection the sweep or the bound closes ends
    // within a slice: on Windows shutting a socket down does not end a read
    // that blocks a thread.
    template <class Lectura>
    boost::system::error_code leerSinBloquear(Lectura leer) {
        boost::system::error_code ec, ignorado;
        socket_.non_blocking(true, ec);
        while (!ec) {
            leer(ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) break;
            ec = {};
            while (!esperarParaLeer(static_cast<std::intptr_t>(socket_.native_handle()), 100))
                if (fase() == cerrando) {
                    ec = asio::error::operation_aborted;
                    break;
                }
        }
        socket_.non_blocking(false, ignorado);
        return ec;
    }

private:
    void alLeer(boost::system::error_code ec);
    void terminarPedido();
    void escribir(http::response<http::string_body> r, bool esHead, bool seguir);
    void encargar();
    void pasarAHilo();
    void atenderEnHilo();
    // A reply was written: the wait for the next request begins.
    bool volverAEsperar() {
        desde_.store(Reloj::now().time_since_epoch().count(), std::memory_order_relaxed);
        return pasar(atendiendo, esperando);
    }
    void terminar() { servidor_->quitar(*this); }

    std::shared_ptr<Estado> servidor_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    // The request being answered in the loop, and its reply.
    std::optional<PeticionBeast> peticion_;
    Respuesta respuesta_;
    bool diferida_ = false;
    http::response<http::string_body> salida_;
    std::optional<http::response_serializer<http::string_body>> serializador_;
    std::atomic<int> fase_{esperando};
    std::atomic<Reloj::rep> desde_;
};

namespace {

Resultado<std::string> PeticionBeast::leerCuerpo(std::size_t limite) {
    cuerpoLeido_ = true;
    if (parser_.is_done()) return std::string();  // no body
    boost::system::error_code ec;
    const auto& req = parser_.get();
    // A body announced longer than the limit is refused before it is invited.
    const auto largo = parser_.content_length();
    if (largo && *largo > limite) {
        cuerpoIncompleto_ = true;
        return Error::nuevo("el cuerpo del pedido es demasiado grande");
    }
    // The body must arrive within the request's time limit too.
    if (!conexion_.pasar(Conexion::atendiendo, Conexion::cuerpo)) {
        cuerpoIncompleto_ = true;
        return Error::nuevo("no se pudo leer el pedido");
    }
    auto expect = req.find(http::field::expect);
    bool fallo = false;
    if (expect != req.end() && igualesSinMayusculas(expect->value(), "100-continue")) {
        static const char continuar[] = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket_, asio::buffer(continuar, sizeof continuar - 1), ec);
        fallo = static_cast<bool>(ec);
    }
    http::request_parser<http::string_body> conCuerpo(std::move(parser_));
    if (!fallo) {
        conCuerpo.body_limit(limite);
        ec = conexion_.leerSinBloquear([&](auto& e) { http::read(socket_, buffer_, conCuerpo, e); });
        leido_ = conCuerpo.get().body().size();
    }
    // Closed meanwhile for being late: what arrived is not used.
    const bool aTiempo = conexion_.pasar(Conexion::cuerpo, Conexion::atendiendo);
    if (fallo || ec || !aTiempo) {
        // The rest of the body stays unread: the connection cannot go on.
        cuerpoIncompleto_ = true;
        if (ec == http::error::body_limit) return Error::nuevo("el cuerpo del pedido es demasiado grande");
        return Error::nuevo("no se pudo leer el pedido");
    }
    return std::move(conCuerpo.release().body());
}

std::function<void()> PeticionBeast::diferir() { return enBucle_ ? conexion_.diferir() : nullptr; }

// Closing with unread data would reset the connection and the client could
// lose the reply it was sent; so the rest of an unwanted body is read and
// dropped for a short while first.
void descartarLoQueQueda(tcp::socket& s) {
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.non_blocking(true, ec);
    auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t total = 0;
    char buf[16384];
    while (total < 16 * 1024 * 1024 && std::chrono::steady_clock::now() < fin) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
            (void)esperarParaLeer(static_cast<std::intptr_t>(s.native_handle()),
                                  static_cast<int>(std::max<std::int64_t>(queda.count(), 0)));
            continue;
        }
        if (ec) break;
        total += n;
    }
}

http::response<http::string_body> respuestaSimple(http::status estado, const char* texto) {
    http::response<http::string_body> r{estado, 11};
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.set(http::field::connection, "close");
    r.body() = texto;
    r.prepare_payload();
    return r;
}

// What is written back for one request, and whether the connection goes on.
struct Contestacion {
    http::response<http::string_body> r;
    bool esHead = false;
    bool seguir = false;
    bool descartar = false;  // part of the body is still unread
    bool devolver = false;   // a large body was read
};

// The reply to a request that no handler sees: RFC 9112, section 3.2, wants
// 400 for more than one Host line (which of them a Host check would look at
// is not clear).
std::optional<Contestacion> rechazo(const PeticionBeast& peticion, const Parser& parser) {
    auto [a, b] = parser.get().equal_range(http::field::host);
    if (a == b || std::next(a) == b) return std::nullopt;
    Contestacion c;
    c.esHead = peticion.metodo() == "HEAD";
    c.r = respuestaSimple(http::status::bad_request, "400 Bad Request");
    c.descartar = !parser.is_done();
    return c;
}

// The reply as the handler left it.
Contestacion armar(const PeticionBeast& peticion, Respuesta respuesta) {
    Contestacion c;
    c.esHead = peticion.metodo() == "HEAD";
    c.devolver = peticion.leido() > cuerpoGrande;
    c.descartar = peticion.cuerpoPendiente();
    c.seguir = peticion.mantener() && !c.descartar;
    c.r = http::response<http::string_body>{static_cast<http::status>(respuesta.estado),
                                            peticion.version() == 10 ? 10u : 11u};
    // RFC 9110, section 8.6: no Content-Length on 1xx and 204 replies, nor
    // on 304 (whose length would be that of the reply it stands for).
    const int e = respuesta.estado;
    const bool sinCuerpo = (e >= 100 && e < 200) || e == 204 || e == 304;
    for (auto& [n, v] : respuesta.encabezados)
        if (!sinCuerpo || !igualesSinMayusculas(n, "Content-Length")) c.r.set(n, v);
    if (!sinCuerpo) {
        c.r.content_length(respuesta.cuerpo.size());
        if (!c.esHead) c.r.body() = std::move(respuesta.cuerpo);
    }
    c.r.keep_alive(c.seguir);
    return c;
}

// Runs the handler for a request whose header is read, on a thread that may wait.
Contestacion contestar(const Manejador& manejador, PeticionBeast& peticion, const Parser& parser) {
    if (auto r = rechazo(peticion, parser)) return std::move(*r);
    Respuesta respuesta;
    manejador(peticion, respuesta);
    return armar(peticion, std::move(respuesta));
}

void escribirBloqueando(tcp::socket& s, Contestacion& c, boost::system::error_code& ec) {
    http::response_serializer<http::string_body> serializador{c.r};
    if (c.esHead) {
        serializador.split(true);
        http::write_header(s, serializador, ec);
    } else {
        http::write(s, serializador, ec);
    }
}

void prepararParser(Parser& p) {
    p.header_limit(limiteDeEncabezados);
    // The body's limit is the handler's to set when it reads it.
    p.body_limit(boost::none);
    p.eager(false);
}

// What a failed header read is answered with, if anything.
std::optional<std::pair<http::status, const char*>> respuestaAlFallo(const boost::system::error_code& ec,
                                                                    const beast::flat_buffer& buffer) {
    if (ec == http::error::header_limit)
        return std::pair{http::status::request_header_fields_too_large, "431 Request Header Fields Too Large"};
    if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
        ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor && buffer.size() > 0)
        return std::pair{http::status::bad_request, "400 Bad Request"};
    return std::nullopt;
}

}  // namespace

void Conexion::leer() {
    // Closed while its previous request was served.
    if (fase() == cerrando) return terminar();
    parser_.emplace();
    prepararParser(*parser_);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                self->alLeer(ec);
                            });
}

void Conexion::alLeer(boost::system::error_code ec) {
    // Late, pushed out by a new connection, or the server stops.
    if (!pasar(esperando, atendiendo)) return terminar();
    if (ec) {
        if (auto r = respuestaAlFallo(ec, buffer_)) return escribir(respuestaSimple(r->first, r->second), false, false);
        return terminar();
    }
    // A body may be slow to come and its handler slow to answer (a print
    // waits for the print lock): the connection goes to a worker for good.
    if (!parser_->is_done()) return pasarAHilo();
    auto& peticion = peticion_.emplace(*this, socket_, buffer_, *parser_, true);
    if (!servidor_->manejador.alMomento(peticion)) {
        peticion_.reset();
        return encargar();
    }
    if (auto r = rechazo(peticion, *parser_)) {
        peticion_.reset();
        return escribir(std::move(r->r), r->esHead, false);
    }
    respuesta_ = Respuesta();
    diferida_ = false;
    servidor_->manejador(peticion, respuesta_);
    // Otherwise the handler says when the reply is ready.
    if (!diferida_) terminarPedido();
}

std::function<void()> Conexion::diferir() {
    diferida_ = true;
    // The loop keeps running until the reply is written.
    auto trabajo = asio::make_work_guard(socket_.get_executor());
    return [self = shared_from_this(), trabajo]() mutable {
        asio::post(self->socket_.get_executor(), [self] { self->terminarPedido(); });
        trabajo.reset();
    };
}

void Conexion::terminarPedido() {
    Contestacion c = armar(*peticion_, std::move(respuesta_));
    peticion_.reset();
    escribir(std::move(c.r), c.esHead, c.seguir);
}

void Conexion::escribir(http::response<http::string_body> r, bool esHead, bool seguir) {
    salida_ = std::move(r);
    serializador_.emplace(salida_);
    auto listo = [self = shared_from_this(), seguir](boost::system::error_code ec, std::size_t) {
        self->serializador_.reset();
        if (ec || !seguir || !self->volverAEsperar()) return self->terminar();
        self->leer();
    };
    if (esHead) {
        serializador_->split(true);
        http::async_write_header(socket_, *serializador_, std::move(listo));
    } else {
        http::async_write(socket_, *serializador_, std::move(listo));
    }
}

// A request without a body that may take its time: a worker answers it and
// the connection goes back to its loop. The loop keeps running meanwhile.
void Conexion::encargar() {
    auto trabajo = asio::make_work_guard(socket_.get_executor());
    bool dado = servidor_->obreros->encargar([self = shared_from_this(), trabajo]() mutable {
        PeticionBeast peticion(*self, self->socket_, self->buffer_, *self->parser_, false);
        Contestacion c = contestar(self->servidor_->manejador, peticion, *self->parser_);
        boost::system::error_code ec;
        escribirBloqueando(self->socket_, c, ec);
        if (!ec && !c.seguir && c.descartar) descartarLoQueQueda(self->socket_);
        if (ec || !c.seguir || !self->volverAEsperar()) return self->terminar();
        asio::post(self->socket_.get_executor(), [self] { self->leer(); });
        trabajo.reset();
    });
    // No thread could be made: the connection is dropped, the service goes on.
    if (!dado) terminar();
}

void Conexion::pasarAHilo() {
    // Its reads run in its loop, which must not end before it does.
    auto trabajo = asio::make_work_guard(socket_.get_executor());
    bool dado = servidor_->obreros->encargar([self = shared_from_this(), trabajo]() mutable {
        self->atenderEnHilo();
        self->terminar();
        trabajo.reset();
    });
    if (!dado) terminar();
}

// Serves the connection on a worker to its end, starting with the request
// whose header the loop read.
void Conexion::atenderEnHilo() {
    boost::system::error_code ec;
    bool devolver = false;
    for (bool primero = true;; primero = false) {
        // The previous request's objects are gone by now.
        if (devolver) devolverMemoriaLibre(), devolver = false;
        if (!primero) {
            if (!volverAEsperar()) break;
            parser_.emplace();
            prepararParser(*parser_);
            ec = leerSinBloquear([&](auto& e) { http::read_header(socket_, buffer_, *parser_, e); });
            if (!pasar(esperando, atendiendo)) break;
            if (ec) {
                if (auto r = respuestaAlFallo(ec, buffer_)) {
                    auto respuesta = respuestaSimple(r->first, r->second);
                    http::write(socket_, respuesta, ec);
                }
                break;
            }
        }
        PeticionBeast peticion(*this, socket_, buffer_, *parser_, false);
        Contestacion c = contestar(servidor_->manejador, peticion, *parser_);
        devolver = c.devolver;
        // Its body came too late: no reply.
        if (fase() == cerrando) break;
        escribirBloqueando(socket_, c, ec);
        if (ec) break;
        if (!c.seguir) {
            if (c.descartar) descartarLoQueQueda(socket_);
            break;
        }
    }
    if (devolver) devolverMemoriaLibre();
}

void Conexion::cerrar() {
    // A read waiting in an event loop is ended there: on Windows shutting the
    // socket down does not complete it. A worker's read sees the phase.
    asio::post(socket_.get_executor(), [w = weak_from_this()] {
        auto c = w.lock();
        if (!c) return;
        std::lock_guard<std::mutex> l(c->servidor_->cerrojo);
        boost::system::error_code ec;
        if (c->servidor_->conexiones.count(c.get())) c->socket_.cancel(ec);
    });
}

// Leaves the set of open connections first, so that nothing else touches a
// socket being closed.
void ServidorHttp::Estado::quitar(Conexion& c) {
    {
        std::lock_guard<std::mutex> l(cerrojo);
        conexiones.erase(&c);
        if (esperandoLugar && !detenido) {
            esperandoLugar = false;
            asio::post(bucles.front(), [self = shared_from_this()] { self->aceptar(); });
        }
    }
    boost::system::error_code ec;
    c.socket().shutdown(tcp::socket::shutdown_send, ec);
    c.socket().close(ec);
}

bool ServidorHttp::Estado::hayOciosa() const {
    return std::any_of(conexiones.begin(), conexiones.end(),
                       [](const Conexion* c) { return Conexion::aguarda(c->fase()); });
}

bool ServidorHttp::Estado::lleno() const {
    if (conexiones.size() < maximo) return false;
    auto cerrandose = std::count_if(conexiones.begin(), conexiones.end(),
                                    [](const Conexion* c) { return c->fase() == Conexion::cerrando; });
    return conexiones.size() - static_cast<std::size_t>(cerrandose) >= maximo;
}

bool ServidorHttp::Estado::hacerLugar() {
    for (;;) {
        Conexion* v = nullptr;
        int fv = 0;
        for (Conexion* c : conexiones) {
            int f = c->fase();
            if (!Conexion::aguarda(f)) continue;
            if (!v || c->desde() < v->desde()) v = c, fv = f;
        }
        if (!v) return false;
        // It may have just received a request: then look again.
        if (v->pasar(fv, Conexion::cerrando)) {
            v->cerrar();
            return true;
        }
    }
}

void ServidorHttp::Estado::aceptar() {
    std::optional<tcp::socket> esperada;
    {
        std::lock_guard<std::mutex> l(cerrojo);
        if (detenido) return;
        if (pendiente) {
            esperada = std::move(pendiente);
            pendiente.reset();
        } else if (lleno() && !hayOciosa()) {
            // At the bound a new connection takes the place of an idle one;
            // when every connection is busy with a request it waits in the
            // system's queue until one ends or becomes idle.
            esperandoLugar = true;
            return;
        }
    }
    if (esperada && !admitir(std::move(*esperada))) return;
    auto& bucle = bucles[siguiente++ % bucles.size()];
    aceptador.async_accept(bucle, [self = shared_from_this()](boost::system::error_code ec, tcp::socket s) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // A passing failure (no descriptors left, say): keep accepting.
            self->aceptar();
            return;
        }
        if (self->admitir(std::move(s))) self->aceptar();
    });
}

bool ServidorHttp::Estado::admitir(tcp::socket s) {
    std::shared_ptr<Conexion> c;
    {
        std::lock_guard<std::mutex> l(cerrojo);
        if (detenido) return false;
        // Every place is busy with a request since the accept began.
        if (lleno() && !hacerLugar()) {
            pendiente = std::move(s);
            esperandoLugar = true;
            return false;
        }
        c = std::make_shared<Conexion>(shared_from_this(), std::move(s));
        conexiones.insert(c.get());
        if (!barriendo) {
            barriendo = true;
            programarBarrido();
        }
    }
    boost::system::error_code ec;
    c->socket().set_option(tcp::no_delay(true), ec);
    // The connection's first read runs in its own loop.
    asio::post(c->socket().get_executor(), [c] { c->leer(); });
    return true;
}

void ServidorHttp::Estado::programarBarrido() {
    auto cada = std::clamp<Reloj::duration>(plazo / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
    barrido.expires_after(cada);
    barrido.async_wait([w = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto e = w.lock()) e->barrer();
    });
}

// Closes the connections whose request did not arrive whole in time: those
// that send nothing, trickle, or sit idle after a reply.
void ServidorHttp::Estado::barrer() {
    bool reanudar = false;
    {
        std::lock_guard<std::mutex> l(cerrojo);
        if (detenido) return;
        const auto limite = (Reloj::now() - plazo).time_since_epoch().count();
        for (Conexion* c : conexiones) {
            int f = c->fase();
            if (Conexion::aguarda(f) && c->desde() <= limite &&
                c->pasar(f, Conexion::cerrando))
                c->cerrar();
        }
        // Every connection was busy at the bound, and one has become idle.
        if (esperandoLugar && hayOciosa()) esperandoLugar = false, reanudar = true;
        if (conexiones.empty()) barriendo = false;
        else programarBarrido();
    }
    if (reanudar) aceptar();
}

Resultado<std::unique_ptr<ServidorHttp>> ServidorHttp::escuchar(const std::string& host, std::int64_t puerto,
                                                                 Manejador manejador, std::size_t maximo,
                                                                 std::chrono::milliseconds plazo) {
    auto e = std::make_shared<Estado>();
    e->manejador = std::move(manejador);
    e->maximo = std::max<std::size_t>(maximo, 1);
    e->plazo = plazo;
    std::string direccion = host + ":" + std::to_string(puerto);
    if (puerto < 0 || puerto > 65535)
        return errorf("no se pudo escuchar en %s: el puerto no es válido", direccion);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return errorf("no se pudo escuchar en %s: la dirección no es válida", direccion);
    tcp::endpoint punto(ip, static_cast<unsigned short>(puerto));
    e->aceptador.open(punto.protocol(), ec);
    if (!ec) {
        prepararSocketDeEscucha(static_cast<std::intptr_t>(e->aceptador.native_handle()));
        e->aceptador.bind(punto, ec);
    }
    if (!ec) e->aceptador.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return errorf("no se pudo escuchar en %s: %s", direccion, textoDelSistema(ec));
    e->puerto = e->aceptador.local_endpoint(ec).port();
    return std::unique_ptr<ServidorHttp>(new ServidorHttp(e));
}

ServidorHttp::~ServidorHttp() { detener(); }

int ServidorHttp::puerto() const { return e_->puerto; }

void ServidorHttp::atender() {
    e_->aceptar();
    std::vector<std::thread> otros;
    for (std::size_t i = 1; i < e_->bucles.size(); ++i) {
        try {
            otros.emplace_back([e = e_, i] { e->bucles[i].run(); });
        } catch (const std::system_error&) {
            break;  // fewer loops still serve; the first one runs below
        }
    }
    e_->bucles.front().run();
    for (auto& h : otros) h.join();
    // A loop without a thread of its own finishes its connections here.
    for (std::size_t i = otros.size() + 1; i < e_->bucles.size(); ++i) e_->bucles[i].run();
}

void ServidorHttp::detener() {
    std::lock_guard<std::mutex> l(e_->cerrojo);
    if (e_->detenido) return;
    e_->detenido = true;
    e_->obreros->detener();
    // A weak reference: a closure that never runs (atender was not called)
    // must not keep the state, and with it the io_context, alive.
    asio::post(e_->bucles.front(), [w = std::weak_ptr<Estado>(e_)] {
        auto e = w.lock();
        if (!e) return;
        boost::system::error_code ec;
        e->aceptador.close(ec);
        e->barrido.cancel();
        std::lock_guard<std::mutex> l(e->cerrojo);
        if (e->pendiente) e->pendiente->close(ec);
        for (auto& t : e->trabajos) t.reset();
    });
    for (Conexion* c : e_->conexiones) {
        c->marcarCerrando();
        // Ends a worker's write to a client that does not read; every
        // read is cancelled in its loop.
        boost::system::error_code ec;
        c->socket().shutdown(tcp::socket::shutdown_both, ec);
        c->cerrar();
    }
}

}  // namespace pdv
