// The HTTP server's own behaviour, in process, with real sockets on loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "ayuda.h"
#include "http_servidor.h"

using namespace pdv;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {
struct ServidorEnHilo {
    std::unique_ptr<ServidorHttp> s;
    std::thread hilo;
    ServidorEnHilo(Manejador m, std::size_t maximo = 256) {
        auto r = ServidorHttp::escuchar("127.0.0.1", 0, std::move(m), maximo);
        EXPECT_TRUE(r.ok()) << r.error().texto();
        s = std::move(*r);
        hilo = std::thread([this] { s->atender(); });
    }
    ~ServidorEnHilo() {
        s->detener();
        hilo.join();
    }
};
}  // namespace

TEST(ServidorHttp, ElLimiteDeConexionesHaceEsperarSinPerderPedidos) {
    Enrutador e;
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) { r.cuerpo = "hola"; });
    ServidorEnHilo srv(e.comoManejador(), 2);
    int puerto = srv.s->puerto();

    asio::io_context io;
    auto abrir = [&] {
        auto s = std::make_unique<asio::ip::tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(puerto)});
        return s;
    };
    // Two idle connections take both places.
    auto a = abrir();
    auto b = abrir();
    std::this_thread::sleep_for(100ms);
    auto tercero = std::async(std::launch::async, [&] { return prueba::pedir(puerto, "GET", "/").cuerpo; });
    EXPECT_EQ(tercero.wait_for(500ms), std::future_status::timeout) << "a third connection waits";
    a->close();
    ASSERT_EQ(tercero.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(tercero.get(), "hola");
}

// Clients that announce a body and never send it each hold up only their own
// connection: more of them than there are event loops, and still every
// other request is answered at once.
TEST(ServidorHttp, CuerposQueNoLleganNoDetienenALosDemas) {
    Enrutador e;
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) { r.cuerpo = "hola"; });
    e.agregar("POST", "/", [](Peticion& p, Respuesta& r) {
        auto c = p.leerCuerpo(1 << 20);
        r.cuerpo = c ? *c : "fallo";
    });
    ServidorEnHilo srv(e.comoManejador());
    int puerto = srv.s->puerto();

    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> lentos;
    for (int i = 0; i < 8; ++i) {
        auto s = std::make_unique<asio::ip::tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(puerto)});
        std::string crudo = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc";
        asio::write(*s, asio::buffer(crudo));
        lentos.push_back(std::move(s));
    }
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 3; ++i) {
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(prueba::pedir(puerto, "GET", "/").cuerpo, "hola");
        EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);
    }
    // The body ends later; that connection is answered and goes on.
    asio::write(*lentos[0], asio::buffer(std::string("defghijGET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string leido;
    boost::system::error_code ec;
    char buf[4096];
    while (leido.find("hola") == std::string::npos && !ec) {
        std::size_t n = lentos[0]->read_some(asio::buffer(buf), ec);
        leido.append(buf, n);
    }
    EXPECT_NE(leido.find("\r\n\r\nabcdefghij"), std::string::npos) << leido;
    EXPECT_NE(leido.find("\r\n\r\nhola"), std::string::npos) << leido;
}

TEST(ServidorHttp, PedidosMalFormadosNoTumbanAlServidor) {
    Enrutador e;
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) { r.cuerpo = "hola"; });
    ServidorEnHilo srv(e.comoManejador());
    int puerto = srv.s->puerto();
    const char* crudos[] = {
        "BASURA\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "\r\n\r\n\r\n",
    };
    for (const char* c : crudos) {
        auto r = prueba::pedirCrudo(puerto, c);
        EXPECT_TRUE(r.estado == 0 || r.estado == 400) << c;
    }
    std::string enorme = "GET / HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n";
    EXPECT_EQ(prueba::pedirCrudo(puerto, enorme).estado, 431);
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/").cuerpo, "hola");
}

TEST(ServidorHttp, PuertoInvalidoOOcupado) {
    for (std::int64_t p : {-1LL, 65536LL, 100000LL}) {
        auto r = ServidorHttp::escuchar("127.0.0.1", p, [](Peticion&, Respuesta&) {});
        EXPECT_FALSE(r.ok()) << p;
    }
    auto uno = ServidorHttp::escuchar("127.0.0.1", 0, [](Peticion&, Respuesta&) {});
    ASSERT_TRUE(uno.ok());
    auto dos = ServidorHttp::escuchar("127.0.0.1", (*uno)->puerto(), [](Peticion&, Respuesta&) {});
    ASSERT_FALSE(dos.ok());
    EXPECT_NE(dos.error().texto().find("no se pudo escuchar en 127.0.0.1:"), std::string::npos);
}
