#include "servicio/http_servidor.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/formato.h"
#include "base/json.h"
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

// What an idle connection keeps of its read buffer.
constexpr std::size_t bufferOcioso = 16 * 1024;

// A worker thread with nothing to do for this long ends.
constexpr auto ociosoMaximo = std::chrono::seconds(10);

// Closing with unread data would reset the connection and the client could
// lose the reply it was sent; so what is left of a request that is not read
// is taken and dropped for a short while first.
constexpr auto tiempoDeDescarte = std::chrono::seconds(2);
constexpr std::size_t descarteMaximo = 16 * 1024 * 1024;

// Descriptors left for printers, files and logs below the process's limit.
constexpr std::size_t descriptoresDeReserva = 64;

// After a failed accept (no descriptors left, say) the next one waits this
// long, or the loop would spin on a connection it cannot take.
constexpr auto pausaTrasFallo = std::chrono::milliseconds(100);

// How soon a cancel that found nothing under way is tried again.
constexpr auto otraCancelacion = std::chrono::milliseconds(20);

using Reloj = std::chrono::steady_clock;

const char* const textoVencido = "El pedido tardó demasiado en llegar.";
const char* const textoCodificacion =
    "El pedido no se entiende: su cuerpo viene en una codificación que no se acepta.";
const char* const textoSinImplementar =
    "El pedido viene en una codificación que este programa no sabe leer: mándalo sin comprimir.";

// Worker threads, made when a task finds none free and ended after a while
// with nothing to do. Each connection has at most one task at a time, so
// there are never more than the connections with a request in a handler.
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

struct MensajeJson {
    std::string mensaje;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
    }
};

http::response<http::string_body> respuestaSimple(http::status estado, const char* texto) {
    http::response<http::string_body> r{estado, 11};
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.set(http::field::connection, "close");
    r.body() = texto;
    r.prepare_payload();
    return r;
}

// A refusal that a page can read, like the handlers' own: {"mensaje": ...}.
http::response<http::string_body> respuestaConMensaje(http::status estado, const char* texto) {
    http::response<http::string_body> r{estado, 11};
    r.set(http::field::content_type, "application/json; charset=utf-8");
    r.set(http::field::connection, "close");
    r.body() = json::escribir(MensajeJson{texto}) + '\n';
    r.prepare_payload();
    return r;
}

// What the Transfer-Encoding lines of a request say about its body
// (RFC 9112, sections 6.1 and 6.3).
enum class Codificacion {
    ninguna,          // no such line
    chunked,          // "chunked" alone: the one this server reads
    otraYChunked,     // chunked last, after codings this server cannot undo
    malFormada,       // chunked not last, twice, or in HTTP/1.0: the length is unknown
};

Codificacion codificacionDelCuerpo(const http::request_header<>& h) {
    auto [a, b] = h.equal_range(http::field::transfer_encoding);
    if (a == b) return Codificacion::ninguna;
    // An HTTP/1.0 message with it must be taken as badly framed (section 6.1).
    if (h.version() < 11) return Codificacion::malFormada;
    std::vector<std::string_view> codigos;
    for (auto it = a; it != b; ++it) {
        std::string_view v(it->value().data(), it->value().size());
        while (!v.empty()) {
            auto coma = v.find(',');
            auto c = sinBlancos(v.substr(0, coma));
            if (!c.empty()) codigos.push_back(c);
            v = coma == std::string_view::npos ? std::string_view() : v.substr(coma + 1);
        }
    }
    auto veces = std::count_if(codigos.begin(), codigos.end(),
                               [](std::string_view c) { return igualesSinMayusculas(c, "chunked"); });
    if (codigos.empty() || veces != 1 || !igualesSinMayusculas(codigos.back(), "chunked"))
        return Codificacion::malFormada;
    return codigos.size() == 1 ? Codificacion::chunked : Codificacion::otraYChunked;
}

// What is written back for one request, and what becomes of the connection.
struct Contestacion {
    http::response<http::string_body> r;
    bool esHead = false;
    bool seguir = false;
    bool descartar = false;  // part of the request is still unread
    bool devolver = false;   // a large body was read
};

void prepararParser(http::request_parser<http::empty_body>& p) {
    p.header_limit(limiteDeEncabezados);
    // The body's limit is set when it is read.
    p.body_limit(boost::none);
    p.eager(false);
}

// What a failed header read is answered with, if anything.
std::optional<Contestacion> respuestaAlFallo(const boost::system::error_code& ec, const beast::flat_buffer& buffer) {
    Contestacion c;
    c.descartar = true;
    if (ec == http::error::header_limit)
        c.r = respuestaSimple(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
    else if (ec == http::error::bad_transfer_encoding)  // with Content-Length, or chunked twice
        c.r = respuestaConMensaje(http::status::bad_request, textoCodificacion);
    else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
             ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor && buffer.size() > 0)
        c.r = respuestaSimple(http::status::bad_request, "400 Bad Request");
    else
        return std::nullopt;
    return c;
}

}  // namespace

struct ServidorHttp::Estado : std::enable_shared_from_this<ServidorHttp::Estado> {
    class Conexion;

    // A few event loops share the connections; the acceptor lives in the first.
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
    asio::steady_timer reintento{bucles.front()};
    std::size_t siguiente = 0;  // the loop of the next connection
    Manejador manejador;
    LimitesHttp limites;
    int puerto = 0;
    std::shared_ptr<Obreros> obreros = std::make_shared<Obreros>();

    // Guards conexiones, pendiente, esperandoLugar's changes, detenido,
    // leyendoCuerpos and turnos.
    std::mutex cerrojo;
    std::set<Conexion*> conexiones;
    // Accepted when every place was busy; it waits for one, unread.
    std::optional<tcp::socket> pendiente;
    // Read without the lock by a connection that becomes idle.
    std::atomic<bool> esperandoLugar{false};
    bool detenido = false;
    // Bodies being read, and the connections waiting for their turn to read one.
    std::size_t leyendoCuerpos = 0;
    std::deque<std::weak_ptr<Conexion>> turnos;

    void aceptar();
    // False when the connection has to wait for a place.
    bool admitir(tcp::socket s);
    // With the lock held: whether some connection waits for a request (and
    // could make room), and whether every place is taken by a connection
    // that is not being closed.
    [[nodiscard]] bool hayOciosa() const;
    [[nodiscard]] bool lleno() const;
    // With the lock held: closes the connection idle the longest, if one is.
    bool hacerLugar();
    // A connection became idle: a new one waiting for a place may take it.
    void reanudar();
    void quitar(Conexion& c);
    // True when the connection may read its body now; otherwise it is called
    // (alRecibirTurno) when its turn comes.
    bool pedirTurno(const std::shared_ptr<Conexion>& c);
    // A body was read, or a turn given is not wanted: the next in line gets it.
    void soltarTurno();
    // Leaves the line; false when it was not in it (its turn is on its way).
    bool dejarTurno(const Conexion* c);
};

using Conexion = ServidorHttp::Estado::Conexion;

namespace {

// A request whose header (and body, if any) were read whole.
class PeticionBeast : public Peticion {
public:
    enum class Cuerpo { ninguno, leido, grande, fallido };

    template <class Mensaje>
    PeticionBeast(Conexion& c, const Mensaje& m, std::string cuerpo, Cuerpo estado)
        : conexion_(c), cabecera_(m), cuerpo_(std::move(cuerpo)), estado_(estado), leido_(cuerpo_.size()) {
        metodo_ = std::string(m.method_string());
        auto objetivo = m.target();
        ruta_ = std::string(objetivo.substr(0, objetivo.find('?')));
        mantener_ = m.keep_alive();
    }
    const std::string& metodo() const override { return metodo_; }
    const std::string& ruta() const override { return ruta_; }
    std::string encabezado(std::string_view nombre) const override {
        auto it = cabecera_.find(beast::string_view(nombre.data(), nombre.size()));
        if (it == cabecera_.end()) return {};
        return std::string(it->value());
    }
    bool tieneEncabezado(std::string_view nombre) const override {
        return cabecera_.find(beast::string_view(nombre.data(), nombre.size())) != cabecera_.end();
    }
    Resultado<std::string> leerCuerpo(std::size_t limite) override {
        switch (estado_) {
        case Cuerpo::ninguno: return std::string();
        case Cuerpo::fallido: return Error::nuevo("no se pudo leer el pedido");
        case Cuerpo::grande: return Error::nuevo("el cuerpo del pedido es demasiado grande");
        case Cuerpo::leido: break;
        }
        if (cuerpo_.size() > limite) return Error::nuevo("el cuerpo del pedido es demasiado grande");
        return std::move(cuerpo_);
    }
    std::function<void()> diferir() override;

    void enBucle() { enBucle_ = true; }
    [[nodiscard]] std::size_t leido() const { return leido_; }
    // Part of the request was not read: the connection cannot go on.
    [[nodiscard]] bool cuerpoPendiente() const { return estado_ == Cuerpo::grande || estado_ == Cuerpo::fallido; }
    [[nodiscard]] unsigned version() const { return cabecera_.version(); }
    [[nodiscard]] bool mantener() const { return mantener_; }

private:
    Conexion& conexion_;
    const http::request_header<>& cabecera_;
    std::string metodo_, ruta_;
    std::string cuerpo_;
    Cuerpo estado_;
    std::size_t leido_;
    bool mantener_ = false;
    bool enBucle_ = false;
};

}  // namespace

// One connection. Everything it does with its socket and its timer runs in
// its event loop; only a handler that may take its time runs on a worker.
//
// The phase is what other threads may look at. The bound closes a connection
// only while it waits for a new request with nothing of it read ("esperando");
// once a byte of a request has come ("recibiendo") only the time limit or
// the server's stop ends it. Only the connection itself moves out of
// "recibiendo" and "atendiendo".
class ServidorHttp::Estado::Conexion : public std::enable_shared_from_this<Conexion> {
public:
    enum Fase : int {
        esperando,   // for the first byte of the next request
        recibiendo,  // its header or body, or a turn to read the body
        atendiendo,  // in the handler, or writing the reply
        cerrando,
    };

    Conexion(std::shared_ptr<Estado> servidor, tcp::socket s)
        : servidor_(std::move(servidor)),
          socket_(std::move(s)),
          reloj_(socket_.get_executor()),
          desde_(Reloj::now().time_since_epoch().count()) {}
    tcp::socket& socket() { return socket_; }

    [[nodiscard]] int fase() const { return fase_.load(); }
    // When the wait for the current request began.
    [[nodiscard]] Reloj::rep desde() const { return desde_.load(std::memory_order_relaxed); }
    bool pasar(int de, int a) { return fase_.compare_exchange_strong(de, a); }
    void marcarCerrando() { fase_.store(cerrando); }
    // From any thread, once the phase is "cerrando": ends what the
    // connection waits for, in its loop.
    void cerrar();

    // In its loop: waits for the next request.
    void leer();
    // In its loop: the turn to read its body has come.
    void alRecibirTurno();
    // In its loop, from a handler: the reply will be written when the
    // returned function is called.
    std::function<void()> diferir();

private:
    // What the loop is doing for the connection.
    enum class Paso { primerByte, encabezado, turno, cuerpo, manejador, escribiendo, despidiendo, fin };

    void alPrimerByte(boost::system::error_code ec, std::size_t n);
    void leerEncabezado();
    void alLeerEncabezado(boost::system::error_code ec);
    void leerCuerpo();
    void alLeerCuerpo(boost::system::error_code ec);
    void despachar();
    void terminarPedido();
    void escribir(Contestacion c);
    void responderVencido();
    void despedir();
    void descartarMas();
    bool volverAEsperar();
    void terminar();
    // The timer: armed for vence_, it looks again when it fires, so moving
    // the deadline later costs nothing.
    void armarReloj();
    void alVencer();

    std::shared_ptr<Estado> servidor_;
    tcp::socket socket_;
    asio::steady_timer reloj_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::request_parser<http::string_body>> parserConCuerpo_;
    PeticionBeast::Cuerpo estadoDelCuerpo_ = PeticionBeast::Cuerpo::ninguno;
    std::optional<PeticionBeast> peticion_;
    Respuesta respuesta_;
    bool diferida_ = false;
    http::response<http::string_body> salida_;
    std::optional<http::response_serializer<http::string_body>> serializador_;
    Paso paso_ = Paso::primerByte;
    bool vencido_ = false;  // the time ran out while a read was under way
    Reloj::time_point vence_ = Reloj::time_point::max();
    bool relojArmado_ = false;
    unsigned vuelta_ = 0;  // tells a wait of the timer that was replaced
    std::size_t descartado_ = 0;
    std::atomic<int> fase_{esperando};
    std::atomic<Reloj::rep> desde_;
};

namespace {
std::function<void()> PeticionBeast::diferir() { return enBucle_ ? conexion_.diferir() : nullptr; }

// The reply to a request that no handler sees.
std::optional<Contestacion> rechazo(const http::request_header<>& h, bool hayCuerpo) {
    Contestacion c;
    c.esHead = h.method() == http::verb::head;
    switch (codificacionDelCuerpo(h)) {
    case Codificacion::ninguna:
    case Codificacion::chunked: break;
    // Its length cannot be known: what follows the header might be taken
    // for another request (RFC 9112, section 6.3).
    case Codificacion::malFormada:
        c.r = respuestaConMensaje(http::status::bad_request, textoCodificacion);
        c.descartar = true;
        return c;
    // Well framed, but its content comes compressed or otherwise coded and
    // no handler could read it (section 6.1 asks for 501).
    case Codificacion::otraYChunked:
        c.r = respuestaConMensaje(http::status::not_implemented, textoSinImplementar);
        c.descartar = true;
        return c;
    }
    // RFC 9112, section 3.2, wants 400 for more than one Host line (which of them a Host
    // check would look at is not clear).
    auto [a, b] = h.equal_range(http::field::host);
    if (a == b || std::next(a) == b) return std::nullopt;
    c.r = respuestaSimple(http::status::bad_request, "400 Bad Request");
    c.descartar = hayCuerpo;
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

}  // namespace

void Conexion::leer() {
    // Closed while its previous request was served.
    if (fase() == cerrando) return terminar();
    parser_.reset();
    parserConCuerpo_.reset();
    estadoDelCuerpo_ = PeticionBeast::Cuerpo::ninguno;
    vencido_ = false;
    vence_ = Reloj::now() + servidor_->limites.plazo;
    armarReloj();
    // A large body grew the buffer; an idle connection keeps only a little.
    if (buffer_.size() == 0 && buffer_.capacity() > bufferOcioso) buffer_.shrink_to_fit();
    // The next request came with the previous one.
    if (buffer_.size() > 0) {
        if (!pasar(esperando, recibiendo)) return terminar();
        return leerEncabezado();
    }
    paso_ = Paso::primerByte;
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](boost::system::error_code ec,
                                                                               std::size_t n) {
        self->alPrimerByte(ec, n);
    });
}

void Conexion::alPrimerByte(boost::system::error_code ec, std::size_t n) {
    buffer_.commit(n);
    // Late, pushed out by a new connection, or the server stops.
    if (!pasar(esperando, recibiendo)) return terminar();
    if (ec) return terminar();
    leerEncabezado();
}

void Conexion::leerEncabezado() {
    paso_ = Paso::encabezado;
    parser_.emplace();
    prepararParser(*parser_);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                self->alLeerEncabezado(ec);
                            });
}

void Conexion::alLeerEncabezado(boost::system::error_code ec) {
    if (vencido_) return responderVencido();
    if (fase() == cerrando) return terminar();
    if (ec) {
        auto r = respuestaAlFallo(ec, buffer_);
        if (!r || !pasar(recibiendo, atendiendo)) return terminar();
        return escribir(std::move(*r));
    }
    if (auto r = rechazo(parser_->get(), !parser_->is_done())) {
        if (!pasar(recibiendo, atendiendo)) return terminar();
        return escribir(std::move(*r));
    }
    if (parser_->is_done()) return despachar();
    // A body announced longer than the limit is refused before it is invited.
    auto largo = parser_->content_length();
    if (largo && *largo > servidor_->limites.cuerpo) {
        estadoDelCuerpo_ = PeticionBeast::Cuerpo::grande;
        return despachar();
    }
    paso_ = Paso::turno;
    if (servidor_->pedirTurno(shared_from_this())) leerCuerpo();
}

void Conexion::alRecibirTurno() {
    // It no longer waits for it: closed, or late.
    if (paso_ != Paso::turno || fase() == cerrando || vencido_) {
        servidor_->soltarTurno();
        if (paso_ != Paso::turno) return;
        return fase() == cerrando ? terminar() : responderVencido();
    }
    leerCuerpo();
}

// With a turn held.
void Conexion::leerCuerpo() {
    paso_ = Paso::cuerpo;
    const auto& req = parser_->get();
    auto expect = req.find(http::field::expect);
    const bool continuar = expect != req.end() && igualesSinMayusculas(expect->value(), "100-continue");
    parserConCuerpo_.emplace(std::move(*parser_));
    parserConCuerpo_->body_limit(servidor_->limites.cuerpo);
    auto leerlo = [self = shared_from_this()] {
        http::async_read(self->socket_, self->buffer_, *self->parserConCuerpo_,
                         [self](boost::system::error_code ec, std::size_t) { self->alLeerCuerpo(ec); });
    };
    if (!continuar) return leerlo();
    static const char sigue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(sigue, sizeof sigue - 1),
                      [self = shared_from_this(), leerlo](boost::system::error_code ec, std::size_t) {
                          if (ec || self->vencido_ || self->fase() == cerrando) return self->alLeerCuerpo(ec);
                          leerlo();
                      });
}

void Conexion::alLeerCuerpo(boost::system::error_code ec) {
    servidor_->soltarTurno();
    if (vencido_) return responderVencido();
    if (fase() == cerrando) return terminar();
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
        ec == http::error::end_of_stream)
        return terminar();  // nobody left to answer
    if (ec == http::error::body_limit) {
        estadoDelCuerpo_ = PeticionBeast::Cuerpo::grande;
    } else if (ec) {
        // A broken chunk, or the client stopped sending half way.
        estadoDelCuerpo_ = PeticionBeast::Cuerpo::fallido;
    } else {
        estadoDelCuerpo_ = PeticionBeast::Cuerpo::leido;
    }
    despachar();
}

// The request is whole (or its body will not be read): to its handler.
void Conexion::despachar() {
    if (!pasar(recibiendo, atendiendo)) return terminar();
    paso_ = Paso::manejador;
    vence_ = Reloj::time_point::max();  // a handler takes the time it needs
    std::string cuerpo;
    if (parserConCuerpo_ && estadoDelCuerpo_ == PeticionBeast::Cuerpo::leido)
        cuerpo = std::move(parserConCuerpo_->get().body());
    if (parserConCuerpo_)
        peticion_.emplace(*this, parserConCuerpo_->get(), std::move(cuerpo), estadoDelCuerpo_);
    else
        peticion_.emplace(*this, parser_->get(), std::move(cuerpo), estadoDelCuerpo_);
    respuesta_ = Respuesta();
    if (servidor_->manejador.alMomento(*peticion_)) {
        peticion_->enBucle();
        diferida_ = false;
        servidor_->manejador(*peticion_, respuesta_);
        // Otherwise the handler says when the reply is ready.
        if (!diferida_) terminarPedido();
        return;
    }
    // The loop keeps running until the reply is written.
    auto trabajo = asio::make_work_guard(socket_.get_executor());
    bool dado = servidor_->obreros->encargar([self = shared_from_this(), trabajo]() mutable {
        self->servidor_->manejador(*self->peticion_, self->respuesta_);
        asio::post(self->socket_.get_executor(), [self] { self->terminarPedido(); });
        trabajo.reset();
    });
    // No thread could be made: the connection is dropped, the service goes on.
    if (!dado) terminar();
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
    // The server stops: the reply is not written.
    if (fase() == cerrando) return terminar();
    escribir(std::move(c));
}

// In phase "atendiendo". The client must take the reply within the time limit.
void Conexion::escribir(Contestacion c) {
    paso_ = Paso::escribiendo;
    vence_ = Reloj::now() + servidor_->limites.plazo;
    armarReloj();
    salida_ = std::move(c.r);
    serializador_.emplace(salida_);
    auto listo = [self = shared_from_this(), seguir = c.seguir, descartar = c.descartar,
                  devolver = c.devolver](boost::system::error_code ec, std::size_t) {
        self->serializador_.reset();
        self->salida_ = {};
        // The request's objects are gone by now.
        if (devolver) devolverMemoriaLibre();
        if (ec || self->fase() == cerrando) return self->terminar();
        if (descartar) return self->despedir();
        if (!seguir || !self->volverAEsperar()) return self->terminar();
        self->leer();
    };
    if (c.esHead) {
        serializador_->split(true);
        http::async_write_header(socket_, *serializador_, std::move(listo));
    } else {
        http::async_write(socket_, *serializador_, std::move(listo));
    }
}

// The time ran out before the request came whole: it never reaches a handler.
void Conexion::responderVencido() {
    vencido_ = false;
    if (!pasar(recibiendo, atendiendo)) return terminar();
    Contestacion c;
    c.r = respuestaConMensaje(http::status::request_timeout, textoVencido);
    c.descartar = true;
    escribir(std::move(c));
}

// Ends the connection, reading and dropping what the client still sends
// for a short while, so that it gets the reply before the connection closes.
void Conexion::despedir() {
    marcarCerrando();
    paso_ = Paso::despidiendo;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return terminar();
    vence_ = Reloj::now() + tiempoDeDescarte;
    armarReloj();
    descartado_ = 0;
    descartarMas();
}

void Conexion::descartarMas() {
    socket_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                self->descartado_ += n;
                                if (ec || self->descartado_ >= descarteMaximo) return self->terminar();
                                self->descartarMas();
                            });
}

// A reply was written: the wait for the next request begins.
bool Conexion::volverAEsperar() {
    desde_.store(Reloj::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (!pasar(atendiendo, esperando)) return false;
    if (servidor_->esperandoLugar.load()) servidor_->reanudar();
    return true;
}

void Conexion::terminar() {
    if (paso_ == Paso::fin) return;
    paso_ = Paso::fin;
    ++vuelta_;
    reloj_.cancel();
    servidor_->quitar(*this);
}

void Conexion::armarReloj() {
    // Already armed for no later than the deadline: it looks again when it fires.
    if (relojArmado_ && reloj_.expiry() <= vence_) return;
    relojArmado_ = true;
    reloj_.expires_at(vence_);
    reloj_.async_wait([self = shared_from_this(), vuelta = ++vuelta_](boost::system::error_code ec) {
        if (vuelta != self->vuelta_) return;  // replaced by a later wait, or the connection ended
        self->relojArmado_ = false;
        if (!ec) self->alVencer();
    });
}

void Conexion::alVencer() {
    if (vence_ == Reloj::time_point::max()) return;  // in a handler
    if (Reloj::now() < vence_) return armarReloj();
    switch (paso_) {
    case Paso::manejador:
    case Paso::fin: return;
    case Paso::turno:
        // When its turn is already on its way, it is answered as it comes.
        vencido_ = true;
        if (servidor_->dejarTurno(this)) responderVencido();
        return;
    case Paso::primerByte:
        // Nothing of a request came: closed without a word.
        if (!pasar(esperando, cerrando) && fase() != cerrando) return;
        break;
    case Paso::encabezado:
    case Paso::cuerpo:
        // The read ends and says so.
        vencido_ = true;
        break;
    case Paso::escribiendo:
    case Paso::despidiendo: break;
    }
    // A read or write of several steps may be between two of them, where a
    // cancel finds nothing to end: it is cancelled again until it ends.
    boost::system::error_code ec;
    socket_.cancel(ec);
    vence_ = Reloj::now() + otraCancelacion;
    armarReloj();
}

void Conexion::cerrar() {
    // What it waits for is ended in its loop: on Windows shutting the socket
    // down does not complete a read.
    asio::post(socket_.get_executor(), [w = weak_from_this()] {
        auto c = w.lock();
        if (!c) return;
        switch (c->paso_) {
        case Paso::turno:
            if (c->servidor_->dejarTurno(c.get())) c->terminar();
            break;
        case Paso::manejador:  // it ends after the handler
        case Paso::fin:
            break;
        default:
            c->vence_ = Reloj::now();
            c->armarReloj();
        }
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
                       [](const Conexion* c) { return c->fase() == Conexion::esperando; });
}

bool ServidorHttp::Estado::lleno() const {
    if (conexiones.size() < limites.conexiones) return false;
    auto cerrandose = std::count_if(conexiones.begin(), conexiones.end(),
                                    [](const Conexion* c) { return c->fase() == Conexion::cerrando; });
    return conexiones.size() - static_cast<std::size_t>(cerrandose) >= limites.conexiones;
}

bool ServidorHttp::Estado::hacerLugar() {
    for (;;) {
        Conexion* v = nullptr;
        for (Conexion* c : conexiones)
            if (c->fase() == Conexion::esperando && (!v || c->desde() < v->desde())) v = c;
        if (!v) return false;
        // A request may have just begun on it: then look again.
        if (v->pasar(Conexion::esperando, Conexion::cerrando)) {
            v->cerrar();
            return true;
        }
    }
}

void ServidorHttp::Estado::reanudar() {
    std::lock_guard<std::mutex> l(cerrojo);
    if (!esperandoLugar || detenido || !hayOciosa()) return;
    esperandoLugar = false;
    asio::post(bucles.front(), [self = shared_from_this()] { self->aceptar(); });
}

bool ServidorHttp::Estado::pedirTurno(const std::shared_ptr<Conexion>& c) {
    std::lock_guard<std::mutex> l(cerrojo);
    if (leyendoCuerpos < limites.cuerposALaVez) {
        ++leyendoCuerpos;
        return true;
    }
    turnos.push_back(c);
    return false;
}

void ServidorHttp::Estado::soltarTurno() {
    std::lock_guard<std::mutex> l(cerrojo);
    while (!turnos.empty()) {
        auto c = turnos.front().lock();
        turnos.pop_front();
        if (!c) continue;
        asio::post(c->socket().get_executor(), [c] { c->alRecibirTurno(); });
        return;
    }
    --leyendoCuerpos;
}

bool ServidorHttp::Estado::dejarTurno(const Conexion* c) {
    std::lock_guard<std::mutex> l(cerrojo);
    auto it = std::find_if(turnos.begin(), turnos.end(), [c](const auto& w) { return w.lock().get() == c; });
    if (it == turnos.end()) return false;
    turnos.erase(it);
    return true;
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
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            if (self->admitir(std::move(s))) self->aceptar();
            return;
        }
        // A client that left before it was taken: the next one.
        if (ec == asio::error::connection_aborted) return self->aceptar();
        // No descriptors or memory left, say: the connection stays in the
        // system's queue, and accepting again at once would spin.
        self->reintento.expires_after(pausaTrasFallo);
        self->reintento.async_wait([self](boost::system::error_code e) {
            if (!e) self->aceptar();
        });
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
    }
    boost::system::error_code ec;
    c->socket().set_option(tcp::no_delay(true), ec);
    // The connection's first read runs in its own loop.
    asio::post(c->socket().get_executor(), [c] { c->leer(); });
    return true;
}

Resultado<std::unique_ptr<ServidorHttp>> ServidorHttp::escuchar(const std::string& host, std::int64_t puerto,
                                                                 Manejador manejador, LimitesHttp limites,
                                                                 EsperaDelPuerto espera) {
    auto e = std::make_shared<Estado>();
    e->manejador = std::move(manejador);
    // Past the process's limit of descriptors an accepted connection would
    // take the one a print needs.
    if (std::size_t descriptores = ampliarDescriptores(); descriptores > 0)
        limites.conexiones = std::min(limites.conexiones, descriptores > 2 * descriptoresDeReserva
                                                              ? descriptores - descriptoresDeReserva
                                                              : descriptores / 2);
    limites.conexiones = std::max<std::size_t>(limites.conexiones, 1);
    limites.cuerposALaVez = std::max<std::size_t>(limites.cuerposALaVez, 1);
    e->limites = limites;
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
    // Windows answers a port held exclusively by another socket with either.
    const auto ocupado = [&ec] {
        return ec == asio::error::address_in_use || ec == asio::error::access_denied;
    };
    if (ocupado() && espera.plazo.count() > 0) {
        if (espera.alEmpezar) espera.alEmpezar();
        const auto fin = std::chrono::steady_clock::now() + espera.plazo;
        while (ocupado() && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(espera.intervalo);
            ec.clear();
            e->aceptador.bind(punto, ec);
        }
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
        e->reintento.cancel();
        std::lock_guard<std::mutex> l(e->cerrojo);
        if (e->pendiente) e->pendiente->close(ec);
        for (auto& t : e->trabajos) t.reset();
    });
    for (Conexion* c : e_->conexiones) {
        c->marcarCerrando();
        c->cerrar();
    }
}

}  // namespace pdv
