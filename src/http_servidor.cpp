#include "http_servidor.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "archivos.h"
#include "formato.h"
#include "plataforma.h"


namespace pdv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

bool igualesSinMayusculas(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

constexpr std::size_t limiteDeEncabezados = 64 * 1024;

// glibc keeps the memory of a large request in the arena of the thread that
// read it; a service that runs all day would hold megabytes for every thread
// that once read a big ticket. After such a request it goes back at once.
constexpr std::size_t cuerpoGrande = 64 * 1024;

}  // namespace

void Respuesta::poner(std::string nombre, std::string v) {
    for (auto& [n, val] : encabezados)
        if (igualesSinMayusculas(n, nombre)) {
            val = std::move(v);
            return;
        }
    encabezados.emplace_back(std::move(nombre), std::move(v));
}

std::string Respuesta::valor(std::string_view nombre) const {
    for (const auto& [n, v] : encabezados)
        if (igualesSinMayusculas(n, nombre)) return v;
    return {};
}

void Enrutador::agregar(const std::string& metodo, const std::string& ruta, Manejador m) {
    rutas_[ruta][metodo] = std::move(m);
}

void Enrutador::operator()(Peticion& p, Respuesta& r) const {
    auto it = rutas_.find(p.ruta());
    if (it == rutas_.end()) {
        r.estado = 404;
        r.poner("Content-Type", "text/plain; charset=utf-8");
        r.poner("X-Content-Type-Options", "nosniff");
        r.cuerpo = "404 page not found\n";
        return;
    }
    const auto& metodos = it->second;
    auto m = metodos.find(p.metodo());
    if (m == metodos.end() && p.metodo() == "HEAD") m = metodos.find("GET");
    if (m == metodos.end()) {
        std::set<std::string> permitidos;
        for (const auto& [nombre, _] : metodos) {
            permitidos.insert(nombre);
            if (nombre == "GET") permitidos.insert("HEAD");
        }
        std::string allow;
        for (const auto& n : permitidos) allow += (allow.empty() ? "" : ", ") + n;
        r.estado = 405;
        r.poner("Allow", allow);
        r.poner("Content-Type", "text/plain; charset=utf-8");
        r.poner("X-Content-Type-Options", "nosniff");
        r.cuerpo = "Method Not Allowed\n";
        return;
    }
    m->second(p, r);
}

Manejador Enrutador::comoManejador() const {
    auto copia = std::make_shared<Enrutador>(*this);
    return [copia](Peticion& p, Respuesta& r) { (*copia)(p, r); };
}

using Parser = http::request_parser<http::empty_body>;

struct ServidorHttp::Estado : std::enable_shared_from_this<ServidorHttp::Estado> {
    // A few event loops share the idle connections and the quick requests;
    // the acceptor lives in the first.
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
    std::size_t siguiente = 0;  // the loop of the next connection
    Manejador manejador;
    std::size_t maximo = 256;
    int puerto = 0;

    std::mutex cerrojo;  // guards conexiones, activas and detenido
    std::set<tcp::socket*> conexiones;
    std::size_t activas = 0;
    bool esperandoLugar = false;
    bool detenido = false;

    void aceptar();
    void empezar(tcp::socket& s);
    // Serves the connection on the calling thread, starting with a request
    // whose header was read already, if given.
    void atenderConexion(tcp::socket& socket, beast::flat_buffer& buffer, Parser* primero);
    void terminar(tcp::socket& s);
    void liberarLugar();
};

namespace {

class PeticionBeast : public Peticion {
public:
    PeticionBeast(tcp::socket& s, beast::flat_buffer& b, http::request_parser<http::empty_body>& p)
        : socket_(s), buffer_(b), parser_(p) {
        const auto& req = parser_.get();
        metodo_ = std::string(req.method_string());
        auto objetivo = req.target();
        auto q = objetivo.find('?');
        ruta_ = std::string(objetivo.substr(0, q));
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
    Resultado<std::string> leerCuerpo(std::size_t limite) override {
        cuerpoLeido_ = true;
        boost::system::error_code ec;
        const auto& req = parser_.get();
        // A body announced longer than the limit is refused before it is invited.
        const auto largo = parser_.content_length();
        if (largo && *largo > limite) {
            cuerpoIncompleto_ = true;
            return Error::nuevo("el cuerpo del pedido es demasiado grande");
        }
        auto expect = req.find(http::field::expect);
        if (expect != req.end() && igualesSinMayusculas(expect->value(), "100-continue")) {
            static const char continuar[] = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::write(socket_, asio::buffer(continuar, sizeof continuar - 1), ec);
            if (ec) return Error::nuevo("no se pudo leer el pedido");
        }
        http::request_parser<http::string_body> conCuerpo(std::move(parser_));
        conCuerpo.body_limit(limite);
        http::read(socket_, buffer_, conCuerpo, ec);
        leido_ = conCuerpo.get().body().size();
        if (ec) {
            // The rest of the body stays unread: the connection cannot go on.
            cuerpoIncompleto_ = true;
            if (ec == http::error::body_limit) return Error::nuevo("el cuerpo del pedido es demasiado grande");
            return Error::nuevo("no se pudo leer el pedido");
        }
        return std::move(conCuerpo.release().body());
    }
    std::size_t leido() const { return leido_; }
    bool cuerpoPendiente() const {
        if (cuerpoLeido_) return cuerpoIncompleto_;
        return !parser_.is_done();
    }

private:
    tcp::socket& socket_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::empty_body>& parser_;
    std::string metodo_, ruta_;
    bool cuerpoLeido_ = false;
    bool cuerpoIncompleto_ = false;
    std::size_t leido_ = 0;
};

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
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (ec) break;
        total += n;
    }
}

// What is written back for one request, and whether the connection goes on.
struct Contestacion {
    http::response<http::string_body> r;
    bool esHead = false;
    bool seguir = false;
    bool descartar = false;  // part of the body is still unread
    bool devolver = false;   // a large body was read
};

// Runs the handler for a request whose header is read.
Contestacion contestar(const Manejador& manejador, tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser) {
    // Read before the handler: reading the body takes the parser over.
    const bool mantener = parser.get().keep_alive();
    const unsigned version = parser.get().version();
    PeticionBeast peticion(socket, buffer, parser);
    Respuesta respuesta;
    manejador(peticion, respuesta);

    Contestacion c;
    c.devolver = peticion.leido() > cuerpoGrande;
    c.esHead = peticion.metodo() == "HEAD";
    c.descartar = peticion.cuerpoPendiente();
    c.seguir = mantener && !c.descartar;
    c.r = http::response<http::string_body>{static_cast<http::status>(respuesta.estado), version == 10 ? 10u : 11u};
    for (auto& [n, v] : respuesta.encabezados) c.r.set(n, v);
    c.r.content_length(respuesta.cuerpo.size());
    if (!c.esHead) c.r.body() = std::move(respuesta.cuerpo);
    c.r.keep_alive(c.seguir);
    return c;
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

http::response<http::string_body> respuestaSimple(http::status estado, const char* texto) {
    http::response<http::string_body> r{estado, 11};
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.set(http::field::connection, "close");
    r.body() = texto;
    r.prepare_payload();
    return r;
}

// A connection waiting in an event loop. A request without a body that
// cannot print (GET, HEAD, OPTIONS) is answered right there; the first one
// with a body, which may wait for the print lock or for a slow client, moves
// the connection to a thread of its own.
class ConexionEnBucle : public std::enable_shared_from_this<ConexionEnBucle> {
public:
    ConexionEnBucle(std::shared_ptr<ServidorHttp::Estado> servidor, tcp::socket s)
        : servidor_(std::move(servidor)), socket_(std::move(s)) {}
    tcp::socket& socket() { return socket_; }

    void leer() {
        parser_.emplace();
        prepararParser(*parser_);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                    self->alLeer(ec);
                                });
    }

private:
    void alLeer(boost::system::error_code ec) {
        if (ec) {
            if (auto r = respuestaAlFallo(ec, buffer_)) {
                escribir(respuestaSimple(r->first, r->second), false, false);
                return;
            }
            terminar();
            return;
        }
        const auto& req = parser_->get();
        const auto metodo = req.method();
        const bool rapido = parser_->is_done() && (metodo == http::verb::get || metodo == http::verb::head ||
                                                   metodo == http::verb::options);
        if (!rapido) {
            enHilo();
            return;
        }
        Contestacion c = contestar(servidor_->manejador, socket_, buffer_, *parser_);
        escribir(std::move(c.r), c.esHead, c.seguir);
    }

    void escribir(http::response<http::string_body> r, bool esHead, bool seguir) {
        respuesta_ = std::move(r);
        serializador_.emplace(respuesta_);
        auto listo = [self = shared_from_this(), seguir](boost::system::error_code ec, std::size_t) {
            self->serializador_.reset();
            if (ec || !seguir) {
                self->terminar();
                return;
            }
            self->leer();
        };
        if (esHead) {
            serializador_->split(true);
            http::async_write_header(socket_, *serializador_, std::move(listo));
        } else {
            http::async_write(socket_, *serializador_, std::move(listo));
        }
    }

    void enHilo();
    void terminar();

    std::shared_ptr<ServidorHttp::Estado> servidor_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    http::response<http::string_body> respuesta_;
    std::optional<http::response_serializer<http::string_body>> serializador_;
};

}  // namespace

void ConexionEnBucle::terminar() {
    servidor_->terminar(socket_);
    servidor_->liberarLugar();
}

void ConexionEnBucle::enHilo() {
    try {
        std::thread([self = shared_from_this()]() mutable {
            self->servidor_->atenderConexion(self->socket_, self->buffer_, &*self->parser_);
            self->terminar();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be made: the connection is dropped, the service goes on.
        terminar();
    }
}

void ServidorHttp::Estado::atenderConexion(tcp::socket& socket, beast::flat_buffer& buffer, Parser* primero) {
    boost::system::error_code ec;
    bool devolver = false;
    for (;;) {
        // The previous request's objects are gone by now.
        if (devolver) devolverMemoriaLibre(), devolver = false;
        std::optional<Parser> propio;
        Parser* parser = primero;
        if (primero) {
            primero = nullptr;
        } else {
            parser = &propio.emplace();
            prepararParser(*parser);
            http::read_header(socket, buffer, *parser, ec);
            if (ec) {
                if (auto r = respuestaAlFallo(ec, buffer)) {
                    auto respuesta = respuestaSimple(r->first, r->second);
                    http::write(socket, respuesta, ec);
                }
                break;
            }
        }
        Contestacion c = contestar(manejador, socket, buffer, *parser);
        devolver = c.devolver;
        http::response_serializer<http::string_body> serializador{c.r};
        if (c.esHead) serializador.split(true), http::write_header(socket, serializador, ec);
        else http::write(socket, serializador, ec);
        if (ec) break;
        if (!c.seguir) {
            if (c.descartar) descartarLoQueQueda(socket);
            break;
        }
    }
    if (devolver) devolverMemoriaLibre();
}

void ServidorHttp::Estado::empezar(tcp::socket& s) {
    boost::system::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
}

// Leaves the set of open connections first, so that detener() never touches
// a socket being closed.
void ServidorHttp::Estado::terminar(tcp::socket& s) {
    {
        std::lock_guard<std::mutex> l(cerrojo);
        conexiones.erase(&s);
    }
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.close(ec);
}

void ServidorHttp::Estado::liberarLugar() {
    std::lock_guard<std::mutex> l(cerrojo);
    --activas;
    if (esperandoLugar && !detenido) {
        esperandoLugar = false;
        asio::post(bucles.front(), [self = shared_from_this()] { self->aceptar(); });
    }
}

void ServidorHttp::Estado::aceptar() {
    {
        std::lock_guard<std::mutex> l(cerrojo);
        if (detenido) return;
        // At the bound, new connections wait in the system's queue until one ends.
        if (activas >= maximo) {
            esperandoLugar = true;
            return;
        }
    }
    auto& bucle = bucles[siguiente++ % bucles.size()];
    aceptador.async_accept(bucle, [self = shared_from_this()](boost::system::error_code ec, tcp::socket s) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // A passing failure (no descriptors left, say): keep accepting.
            self->aceptar();
            return;
        }
        auto c = std::make_shared<ConexionEnBucle>(self, std::move(s));
        {
            std::lock_guard<std::mutex> l(self->cerrojo);
            if (self->detenido) return;
            ++self->activas;
            self->conexiones.insert(&c->socket());
        }
        self->empezar(c->socket());
        // The connection's first read runs in its own loop.
        asio::post(c->socket().get_executor(), [c] { c->leer(); });
        self->aceptar();
    });
}

Resultado<std::unique_ptr<ServidorHttp>> ServidorHttp::escuchar(const std::string& host, std::int64_t puerto,
                                                                 Manejador manejador, std::size_t maximo) {
    auto e = std::make_shared<Estado>();
    e->manejador = std::move(manejador);
    e->maximo = maximo;
    std::string direccion = host + ":" + std::to_string(puerto);
    if (puerto < 0 || puerto > 65535)
        return Error::nuevo(fmt("no se pudo escuchar en %s: el puerto no es válido", direccion));
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return Error::nuevo(fmt("no se pudo escuchar en %s: la dirección no es válida", direccion));
    tcp::endpoint punto(ip, static_cast<unsigned short>(puerto));
    e->aceptador.open(punto.protocol(), ec);
    if (!ec) {
        prepararSocketDeEscucha(static_cast<std::intptr_t>(e->aceptador.native_handle()));
        e->aceptador.bind(punto, ec);
    }
    if (!ec) e->aceptador.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error::nuevo(fmt("no se pudo escuchar en %s: %s", direccion, textoDelSistema(ec)));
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
    // A weak reference: a closure that never runs (atender was not called)
    // must not keep the state, and with it the io_context, alive.
    asio::post(e_->bucles.front(), [w = std::weak_ptr<Estado>(e_)] {
        auto e = w.lock();
        if (!e) return;
        boost::system::error_code ec;
        e->aceptador.close(ec);
        for (auto& t : e->trabajos) t.reset();
    });
    for (tcp::socket* s : e_->conexiones) {
        // Wakes a thread blocked in a read of that connection.
        boost::system::error_code ec;
        s->shutdown(tcp::socket::shutdown_both, ec);
        // A read waiting in an event loop is ended there: on Windows
        // shutting the socket down does not complete it.
        asio::post(s->get_executor(), [w = std::weak_ptr<Estado>(e_), s] {
            auto e = w.lock();
            if (!e) return;
            std::lock_guard<std::mutex> l(e->cerrojo);
            boost::system::error_code ec;
            if (e->conexiones.count(s)) s->cancel(ec);
        });
    }
}

}  // namespace pdv
