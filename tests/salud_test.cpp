// The health check against real HTTP servers on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "ayuda.h"
#include "servicio/http_servidor.h"
#include "sucursal/salud.h"

using namespace pdv;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

namespace {

// A ServidorHttp of the test on a free loopback port, served on its own thread.
class ServidorDePrueba {
public:
    // Port 0 lets the system pick a free port, which direccion() reads back. The throw comes
    // before the thread starts, so a failed listen leaves nothing to join and gtest reports the
    // exception as a test failure.
    explicit ServidorDePrueba(Manejador m) {
        auto s = ServidorHttp::escuchar("127.0.0.1", 0, std::move(m));
        if (!s) throw std::runtime_error(s.error().texto());
        s_ = std::move(*s);
        // The thread holds `this`, so the object must stay at one address while it runs. The
        // unique_ptr member and the declared destructor leave the class neither copyable nor
        // movable.
        hilo_ = std::thread([this] { s_->atender(); });
    }
    // detener() goes first because join() waits for atender() to return. Destroying a thread that
    // is still joinable would end the whole test program.
    ~ServidorDePrueba() {
        s_->detener();
        hilo_.join();
    }
    [[nodiscard]] std::string direccion() const { return "http://127.0.0.1:" + std::to_string(s_->puerto()); }

private:
    std::unique_ptr<ServidorHttp> s_;
    std::thread hilo_;
};

// A raw TCP server that reads the request and then writes `respuesta` and
// stays silent with the connection open until the test ends.
class ServidorMudo {
public:
    // This acceptor constructor opens, binds and listens, so a client that connects before the
    // thread reaches accept() waits in the queue instead of being refused.
    explicit ServidorMudo(std::string respuesta) : aceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        // `respuesta` is captured by copy because the parameter is gone once the constructor
        // returns, while the thread keeps writing it to later connections.
        hilo_ = std::thread([this, respuesta] {
            boost::system::error_code ec;
            while (!fin_) {
                boost::asio::ip::tcp::socket s(io_);
                aceptor_.accept(s, ec);
                if (ec || fin_) break;
                boost::asio::streambuf b;
                // Reads up to the blank line that ends the request headers, enough for a GET,
                // which carries no body. An empty `respuesta` makes the write below send nothing,
                // so the client sees an accepted connection and then silence.
                boost::asio::read_until(s, b, "\r\n\r\n", ec);
                boost::asio::write(s, boost::asio::buffer(respuesta), ec);
                // Without this move the socket would close at the end of the iteration, and the
                // client would see the end of the stream at once instead of a server that stays
                // silent.
                abiertos_.push_back(std::move(s));
            }
        });
    }
    ~ServidorMudo() {
        // Set before the connection below: accept() does not watch the flag, so the thread must
        // find it true when that connection wakes it. In the other order it could go back to
        // reading a request that never comes.
        fin_ = true;
        boost::system::error_code ec;
        // Wakes the accept with one last connection.
        boost::asio::ip::tcp::socket s(io_);
        s.connect(aceptor_.local_endpoint(), ec);
        hilo_.join();
    }
    [[nodiscard]] std::string direccion() const {
        return "http://127.0.0.1:" + std::to_string(aceptor_.local_endpoint().port());
    }

private:
    // Declared first so that it is built before the acceptor and destroyed after the acceptor and
    // the kept sockets, which all depend on it.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor aceptor_;
    std::vector<boost::asio::ip::tcp::socket> abiertos_;
    // Atomic because the destructor writes it on the test's thread while hilo_ reads it.
    std::atomic<bool> fin_{false};
    std::thread hilo_;
};

// Gives success a text of its own, so a table row can expect either outcome with one string
// comparison.
std::string textoDe(const Error& e) { return e ? e.texto() : "(bien)"; }

}  // namespace

TEST(Salud, Veredictos) {
    struct Caso {
        const char* nombre;
        int estado;
        const char* tipo;
        const char* cuerpo;
        const char* veredicto;
        // Checked for failed verdicts too: fields read before the bad one are kept. With sucursal
        // "Centro", then aplicacion, then base_de_datos 1, the first two stay filled and Base is
        // empty. `{}` expects all five empty.
        Salud esperada;
    } casos[] = {
        {"solo la aplicación", 200, "application/json", R"({"aplicacion":"Punto de venta"})", "(bien)",
         {"Punto de venta", "", "", "", ""}},
        {"completa", 200, "application/json",
         R"({"aplicacion":"Punto de venta","nodo":"n1","sucursal":"Centro","revision":"r42","base_de_datos":"lista","extra":[1,2]})",
         "(bien)", {"Punto de venta", "n1", "Centro", "r42", "lista"}},
        {"claves sin mayúsculas fijas", 200, "application/json", R"({"APLICACION":"Punto de venta","Sucursal":"Sur"})",
         "(bien)", {"Punto de venta", "", "Sur", "", ""}},
        {"base de datos no lista", 503, "application/json",
         R"({"aplicacion":"Punto de venta","sucursal":"Centro","base_de_datos":"sin conexión"})",
         "contesta, pero su base de datos no está lista", {"Punto de venta", "", "Centro", "", "sin conexión"}},
        {"otro estado", 500, "application/json", R"({"aplicacion":"Punto de venta"})",
         "contesta, pero su base de datos no está lista", {"Punto de venta", "", "", "", ""}},
        {"nombre en minúsculas", 200, "application/json", R"({"aplicacion":"punto de venta"})",
         "contesta, pero no es un punto de venta", {"punto de venta", "", "", "", ""}},
        {"nombre con espacio de más", 200, "application/json", R"({"aplicacion":"Punto de venta "})",
         "contesta, pero no es un punto de venta", {"Punto de venta ", "", "", "", ""}},
        {"sin nombre", 200, "application/json", R"({"sucursal":"Centro"})", "contesta, pero no es un punto de venta",
         {"", "", "Centro", "", ""}},
        {"página de error HTML", 404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>",
         "contesta, pero no es un punto de venta", {}},
        {"HTML con 503: el nombre se juzga antes", 503, "text/html", "<html>Mantenimiento</html>",
         "contesta, pero no es un punto de venta", {}},
        {"cuerpo vacío", 200, "application/json", "", "contesta, pero no es un punto de venta", {}},
        {"base de datos con un número", 200, "application/json",
         R"({"sucursal":"Centro","aplicacion":"Punto de venta","base_de_datos":1})",
         "contesta, pero no es un punto de venta", {"Punto de venta", "", "Centro", "", ""}},
        {"aplicación con un número", 200, "application/json", R"({"aplicacion":1})",
         "contesta, pero no es un punto de venta", {}},
        {"nodo con un objeto", 200, "application/json", R"({"aplicacion":"Punto de venta","nodo":{}})",
         "contesta, pero no es un punto de venta", {"Punto de venta", "", "", "", ""}},
        {"base de datos con cualquier texto", 200, "application/json",
         R"({"aplicacion":"Punto de venta","base_de_datos":"¿quién sabe?"})", "(bien)",
         {"Punto de venta", "", "", "", "¿quién sabe?"}},
        {"null deja el campo vacío", 200, "application/json", R"({"aplicacion":"Punto de venta","nodo":null})",
         "(bien)", {"Punto de venta", "", "", "", ""}},
        {"JSON seguido de otro texto", 200, "application/json",
         "{\"aplicacion\":\"Punto de venta\",\"sucursal\":\"Norte\"}\n<!-- depuración --> {\"aplicacion\":\"otra\"}",
         "(bien)", {"Punto de venta", "", "Norte", "", ""}},
        {"una lista", 200, "application/json", R"([{"aplicacion":"Punto de venta"}])",
         "contesta, pero no es un punto de venta", {}},
    };
    for (const auto& c : casos) {
        // Runs on the server's thread and reads `c` by reference. That holds because the server is
        // destroyed, and its thread joined, before the loop moves to the next row.
        ServidorDePrueba s([&](Peticion& p, Respuesta& r) {
            // The address passed below has no path, so consultarSalud must add /salud itself. Any
            // other request gets a 400 with an empty body, which fails the rows that expect
            // success.
            if (p.ruta() != "/salud" || p.metodo() != "GET") {
                r.estado = 400;
                return;
            }
            r.estado = c.estado;
            r.poner("Content-Type", c.tipo);
            r.cuerpo = c.cuerpo;
        });
        auto res = consultarSalud(s.direccion(), 5s);
        EXPECT_EQ(textoDe(res.error), c.veredicto) << c.nombre;
        // True in every row, whatever the verdict: an error page or an empty body still counts as
        // an answer.
        EXPECT_TRUE(res.contesto) << c.nombre;
        if (res.error) {
            EXPECT_FALSE(res.error.causa()) << c.nombre;
        }
        EXPECT_EQ(res.salud.Aplicacion, c.esperada.Aplicacion) << c.nombre;
        EXPECT_EQ(res.salud.Nodo, c.esperada.Nodo) << c.nombre;
        EXPECT_EQ(res.salud.Sucursal, c.esperada.Sucursal) << c.nombre;
        EXPECT_EQ(res.salud.Revision, c.esperada.Revision) << c.nombre;
        EXPECT_EQ(res.salud.Base, c.esperada.Base) << c.nombre;
    }
}

// The 302 has no body, so judging it would give "no es un punto de venta". Expecting the database
// verdict and "Centro" shows that both the status and the body come from the second page.
TEST(Salud, SeJuzgaLaPaginaAlFinalDeLasRedirecciones) {
    Enrutador e;
    e.agregar("GET", "/salud", [](Peticion&, Respuesta& r) {
        r.estado = 302;
        r.poner("Location", "/api/salud");
    });
    e.agregar("GET", "/api/salud", [](Peticion&, Respuesta& r) {
        r.estado = 503;
        r.cuerpo = R"({"aplicacion":"Punto de venta","sucursal":"Centro"})";
    });
    // Declared after `e`, so it is stopped and joined before the router it serves is destroyed.
    ServidorDePrueba s(e.comoManejador());
    auto res = consultarSalud(s.direccion(), 5s);
    EXPECT_EQ(textoDe(res.error), "contesta, pero su base de datos no está lista");
    EXPECT_EQ(res.salud.Sucursal, "Centro");
}

TEST(Salud, PuertoDondeNadieEscucha) {
    int puerto = prueba::puertoLibre();
    std::string dir = "http://127.0.0.1:" + std::to_string(puerto);
    auto res = consultarSalud(dir, 3s);
    ASSERT_TRUE(res.error);
    const std::string& t = res.error.texto();
    EXPECT_FALSE(res.contesto);
    // An ASSERT, because the substr below relies on this shape and would throw on a text shorter
    // than 13 characters.
    ASSERT_TRUE(t.starts_with("no contesta (") && t.ends_with(")")) << t;
    // "no contesta (" is 13 characters, and the closing parenthesis makes 14. For "no contesta
    // (abc)", of size 17, this takes 3 characters from position 13: "abc".
    std::string razon = t.substr(13, t.size() - 14);
    EXPECT_FALSE(razon.empty());
    // Only the system's reason: no URL, no address, no port.
    for (std::string fuera : {std::string("127.0.0.1"), std::to_string(puerto), std::string("http"), std::string("salud")})
        EXPECT_EQ(razon.find(fuera), std::string::npos) << t;
    EXPECT_FALSE(res.error.causa());
    EXPECT_EQ(res.salud.Aplicacion, "");
}

TEST(Salud, ElLimiteCubreTodoElIntercambio) {
    struct {
        const char* nombre;
        std::string respuesta;  // what the server writes before it falls silent
        bool contesto;
    } casos[] = {
        {"acepta y nunca contesta", "", false},
        {"manda el encabezado y se calla",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"aplicacion\":", true},
    };
    for (const auto& c : casos) {
        ServidorMudo s(c.respuesta);
        // Started once the server is listening, so its setup does not count against the limit.
        auto antes = Reloj::now();
        auto res = consultarSalud(s.direccion(), 1s);
        auto tardo = Reloj::now() - antes;
        ASSERT_TRUE(res.error) << c.nombre;
        EXPECT_EQ(res.contesto, c.contesto) << c.nombre;
        // Once the headers have arrived the server counts as having answered, even though time ran
        // out. The body stops at `{"aplicacion":`, so there is no name to accept and the verdict
        // is about the name, not about silence.
        if (c.contesto) {
            EXPECT_EQ(res.error.texto(), "contesta, pero no es un punto de venta") << c.nombre;
        } else {
            EXPECT_TRUE(res.error.texto().starts_with("no contesta (")) << res.error.texto();
        }
        // The lower bound shows that the call waited for its 1 s limit instead of giving up early.
        // The upper one leaves room for a slow machine but not for a second attempt with a fresh
        // second, which would take about 2 s.
        EXPECT_GE(tardo, 900ms) << c.nombre;
        EXPECT_LT(tardo, 1600ms) << c.nombre;
    }
}

TEST(Salud, NoEsperaElRestoDeUnCuerpoSinFin) {
    // The first JSON value is whole long before the promised body ends.
    ServidorMudo s("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{\"aplicacion\":\"Punto de venta\"} ");
    auto antes = Reloj::now();
    auto res = consultarSalud(s.direccion(), 3s);
    EXPECT_FALSE(res.error) << res.error.texto();
    // A client that waited for all 100000000 bytes would be held until the 3 s limit, since the
    // server sends nothing more and keeps the connection open. Finishing in under 1 s means it
    // stopped at the closing brace.
    EXPECT_LT(Reloj::now() - antes, 1s);
}
