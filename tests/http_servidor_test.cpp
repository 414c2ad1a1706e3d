// The HTTP server's own behaviour, in process, with real sockets on loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "ayuda.h"
#include "servicio/http_servidor.h"

using namespace pdv;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {
struct ServidorEnHilo {
    std::unique_ptr<ServidorHttp> s;
    std::thread hilo;
    explicit ServidorEnHilo(Manejador m, LimitesHttp limites = {}) {
        auto r = ServidorHttp::escuchar("127.0.0.1", 0, std::move(m), limites);
        EXPECT_TRUE(r.ok()) << r.error().texto();
        s = std::move(*r);
        hilo = std::thread([this] { s->atender(); });
    }
    ~ServidorEnHilo() {
        s->detener();
        hilo.join();
    }
};

// Connections on loopback for the tests below, and how long until the
// server closes one.
struct Cliente {
    asio::io_context io;
    int puerto;
    explicit Cliente(int p) : puerto(p) {}
    std::unique_ptr<asio::ip::tcp::socket> abrir() {
        auto s = std::make_unique<asio::ip::tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(puerto)});
        return s;
    }
};

// Reads until the server closes the connection or the time is up; gives what
// was read and how long it took (the limit when it stayed open).
std::pair<std::string, std::chrono::milliseconds> leerHastaElCierre(asio::ip::tcp::socket& s,
                                                                     std::chrono::milliseconds limite) {
    auto inicio = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    s.non_blocking(true, ec);
    std::string leido;
    char buf[4096];
    while (std::chrono::steady_clock::now() - inicio < limite) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        leido.append(buf, n);
        if (ec) return {leido, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio)};
    }
    return {leido, limite};
}

// Reads one reply with a Content-Length from a connection that stays open.
std::string leerRespuesta(asio::ip::tcp::socket& s) {
    std::string leido;
    char buf[4096];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf));
        leido.append(buf, n);
        auto fin = leido.find("\r\n\r\n");
        if (fin == std::string::npos) continue;
        auto cl = leido.find("Content-Length: ");
        if (cl == std::string::npos || cl > fin) return leido;
        if (leido.size() >= fin + 4 + std::stoul(leido.substr(cl + 16))) return leido;
    }
}

// A latch for handlers that must wait until the test lets them go.
struct Puerta {
    std::mutex m;
    std::condition_variable cv;
    bool abierta = false;
    int esperando = 0;
    void esperar() {
        std::unique_lock<std::mutex> l(m);
        ++esperando;
        cv.notify_all();
        cv.wait(l, [&] { return abierta; });
    }
    bool hayEsperando(int n, std::chrono::milliseconds limite = 5s) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limite, [&] { return esperando >= n; });
    }
    void abrir() {
        std::lock_guard<std::mutex> l(m);
        abierta = true;
        cv.notify_all();
    }
};

const std::string pedidoRaiz = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

}  // namespace

// At the bound a new connection takes the place of the one idle the longest.
TEST(ServidorHttp, ElLimiteCierraLaConexionOciosaMasAntigua) {
    Enrutador e;
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) { r.cuerpo = "hola"; });
    ServidorEnHilo srv(e.comoManejador(), {.conexiones = 2});
    Cliente cl(srv.s->puerto());
    auto a = cl.abrir();
    std::this_thread::sleep_for(50ms);
    auto b = cl.abrir();
    std::this_thread::sleep_for(100ms);
    auto t = std::chrono::steady_clock::now();
    auto tercero = std::async(std::launch::async, [&] { return prueba::pedir(cl.puerto, "GET", "/").cuerpo; });
    ASSERT_EQ(tercero.wait_for(2s), std::future_status::ready) << "a third connection is admitted";
    EXPECT_EQ(tercero.get(), "hola");
    EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);
    auto [leidoA, tA] = leerHastaElCierre(*a, 2s);
    EXPECT_LT(tA, 2s) << "the oldest idle connection was closed";
    EXPECT_EQ(leidoA, "");
    // The other one still serves.
    asio::write(*b, asio::buffer(pedidoRaiz));
    EXPECT_NE(leerRespuesta(*b).find("\r\n\r\nhola"), std::string::npos);
}

// Connections busy with a request are not closed to make room: a new one
// waits until one of them becomes idle, and no request is lost.
TEST(ServidorHttp, ElLimiteNoCierraConexionesOcupadas) {
    Puerta puerta;
    Enrutador e;
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) { r.cuerpo = "hola"; });
    e.agregar("GET", "/lento", [&](Peticion&, Respuesta& r) {
        puerta.esperar();
        r.cuerpo = "tarde";
    });
    ServidorEnHilo srv(e.comoManejador(), {.conexiones = 2});
    Cliente cl(srv.s->puerto());
    auto a = cl.abrir();
    auto b = cl.abrir();
    const std::string lento = "GET /lento HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(*a, asio::buffer(lento));
    asio::write(*b, asio::buffer(lento));
    ASSERT_TRUE(puerta.hayEsperando(2));
    auto tercero = std::async(std::launch::async, [&] { return prueba::pedir(cl.puerto, "GET", "/").cuerpo; });
    EXPECT_EQ(tercero.wait_for(500ms), std::future_status::timeout) << "a third connection waits";
    puerta.abrir();
    EXPECT_NE(leerRespuesta(*a).find("\r\n\r\ntarde"), std::string::npos);
    EXPECT_NE(leerRespuesta(*b).find("\r\n\r\ntarde"), std::string::npos);
    ASSERT_EQ(tercero.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(tercero.get(), "hola");
}

// Every request must arrive whole, body included, within the time limit from
// the connection or from the previous reply. One cut while it arrives gets
// 408 and never reaches its handler; a connection that sent nothing of a new
// request is closed without a word. A connection that keeps sending
// requests in time stays open.
TEST(ServidorHttp, PlazoParaQueLlegueElPedido) {
    std::atomic<int> cuerpos{0}, fallidos{0};
    Enrutador e;
    e.agregar("GET", "/", alMomento([](Peticion&, Respuesta& r) { r.cuerpo = "hola"; }));
    e.agregar("GET", "/estado", [](Peticion&, Respuesta& r) { r.cuerpo = "estado"; });
    e.agregar("POST", "/", [&](Peticion& p, Respuesta& r) {
        auto c = p.leerCuerpo(1 << 20);
        ++(c ? cuerpos : fallidos);
        r.cuerpo = c ? *c : "fallo";
    });
    auto r = ServidorHttp::escuchar("127.0.0.1", 0, e.comoManejador(), {.plazo = 400ms});
    ASSERT_TRUE(r.ok());
    std::unique_ptr<ServidorHttp> s = std::move(*r);
    std::thread hilo([&] { s->atender(); });
    Cliente cl(s->puerto());

    struct Caso {
        std::string nombre;
        std::string primero;  // sent at once
        std::string goteo;    // then a byte every 100 ms
        bool respuesta;       // whether the first part gets a reply
        bool vence;           // whether the cut gets a 408
    } casos[] = {
        {"callada", "", "", false, false},
        {"encabezado a gotas", "", "GET / HTTP/1.1\r\nHost: x\r\nX-Relleno: aaaaaaaaaaaaaaaaaaaaaaaaa", false, true},
        {"cuerpo a gotas", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", std::string(100, 'a'), false,
         true},
        {"cuerpo a gotas en trozos",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n", std::string(100, 'a'), false,
         true},
        {"ociosa en su bucle", pedidoRaiz, "", true, false},
        {"ociosa tras un pedido en un obrero", "GET /estado HTTP/1.1\r\nHost: x\r\n\r\n", "", true, false},
        {"ociosa tras un pedido con cuerpo", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "", true,
         false},
    };
    std::vector<std::future<std::pair<std::string, std::chrono::milliseconds>>> cierres;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> conexiones;
    for (auto& c : casos) {
        conexiones.push_back(cl.abrir());
        // Without a reply the server's wait began when it took the connection,
        // not when this task got to run (late, on a loaded machine).
        const auto abierta = std::chrono::steady_clock::now();
        auto* sock = conexiones.back().get();
        cierres.push_back(std::async(std::launch::async, [sock, &c, abierta] {
            if (!c.primero.empty()) asio::write(*sock, asio::buffer(c.primero));
            if (c.respuesta) leerRespuesta(*sock);
            // With a reply, the wait for the next request begins now.
            auto inicio = c.respuesta ? std::chrono::steady_clock::now() : abierta;
            boost::system::error_code ec;
            for (char b : c.goteo) {
                asio::write(*sock, asio::buffer(&b, 1), ec);
                auto [leido, t] = leerHastaElCierre(*sock, 100ms);
                if (t < 100ms || ec || !leido.empty())
                    return std::pair{leido, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - inicio)};
            }
            auto [leido, t] = leerHastaElCierre(*sock, 3s);
            return std::pair{leido, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - inicio)};
        }));
    }
    // Meanwhile one connection sends a request every 200 ms and stays open.
    auto viva = cl.abrir();
    for (int i = 0; i < 8; ++i) {
        asio::write(*viva, asio::buffer(pedidoRaiz));
        EXPECT_NE(leerRespuesta(*viva).find("hola"), std::string::npos) << i;
        std::this_thread::sleep_for(200ms);
    }
    for (std::size_t i = 0; i < cierres.size(); ++i) {
        auto [leido, t] = cierres[i].get();
        if (casos[i].vence) {
            EXPECT_EQ(leido.rfind("HTTP/1.1 408 ", 0), 0u) << casos[i].nombre << ": " << leido;
            EXPECT_NE(leido.find("\r\n\r\n{\"mensaje\":\"El pedido tardó demasiado en llegar.\"}\n"), std::string::npos)
                << leido;
        } else {
            EXPECT_EQ(leido, "") << casos[i].nombre;
        }
        // The wait began when the server wrote the reply, a little before the client read it.
        EXPECT_GE(t, 300ms) << casos[i].nombre;
        EXPECT_LT(t, 1500ms) << casos[i].nombre << ": cut for being late";
    }
    EXPECT_EQ(cuerpos.load(), 1) << "only the whole body reached the handler";
    EXPECT_EQ(fallidos.load(), 0) << "a late body never reaches it";
    s->detener();
    hilo.join();
}

// A handler that takes its time runs off the event loops: however many of
// them wait, new connections and idle ones are answered at once.
TEST(ServidorHttp, UnManejadorLentoNoDetieneLosBucles) {
    Puerta puerta;
    Enrutador e;
    e.agregar("GET", "/", alMomento([](Peticion&, Respuesta& r) { r.cuerpo = "hola"; }));
    e.agregar("GET", "/lento", [&](Peticion&, Respuesta& r) {
        puerta.esperar();
        r.cuerpo = "tarde";
    });
    ServidorEnHilo srv(e.comoManejador());
    Cliente cl(srv.s->puerto());
    auto vieja = cl.abrir();
    asio::write(*vieja, asio::buffer(pedidoRaiz));
    leerRespuesta(*vieja);
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> lentas;
    for (int i = 0; i < 8; ++i) {
        lentas.push_back(cl.abrir());
        asio::write(*lentas.back(), asio::buffer(std::string("GET /lento HTTP/1.1\r\nHost: x\r\n\r\n")));
    }
    ASSERT_TRUE(puerta.hayEsperando(8));
    for (int i = 0; i < 8; ++i) {
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(prueba::pedir(cl.puerto, "GET", "/").cuerpo, "hola");
        EXPECT_LT(std::chrono::steady_clock::now() - t, 500ms);
    }
    auto t = std::chrono::steady_clock::now();
    asio::write(*vieja, asio::buffer(pedidoRaiz));
    EXPECT_NE(leerRespuesta(*vieja).find("hola"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t, 500ms) << "an idle connection of a busy loop";
    puerta.abrir();
    for (auto& l : lentas) EXPECT_NE(leerRespuesta(*l).find("\r\n\r\ntarde"), std::string::npos);
    // The connections go back to their loops and serve again.
    asio::write(*lentas[0], asio::buffer(pedidoRaiz));
    EXPECT_NE(leerRespuesta(*lentas[0]).find("\r\n\r\nhola"), std::string::npos);
}

// RFC 9112, section 3.2: a second Host line is refused before any handler.
TEST(ServidorHttp, DosHostSon400) {
    std::atomic<int> llamadas{0};
    Enrutador e;
    e.agregar("GET", "/", alMomento([&](Peticion&, Respuesta& r) { ++llamadas, r.cuerpo = "hola"; }));
    e.agregar("POST", "/", [&](Peticion& p, Respuesta& r) {
        ++llamadas;
        auto c = p.leerCuerpo(100);
        r.cuerpo = c ? *c : "";
    });
    ServidorEnHilo srv(e.comoManejador());
    int puerto = srv.s->puerto();
    const char* crudos[] = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nX: y\r\nhost: a\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: a\r\nHost: a\r\nContent-Length: 5\r\n\r\nhola!",
        "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
    };
    for (const char* c : crudos) {
        auto r = prueba::pedirCrudo(puerto, c);
        EXPECT_EQ(r.estado, 400) << c;
        EXPECT_EQ(r.encabezado("connection"), "close") << c;
    }
    EXPECT_EQ(llamadas.load(), 0);
    EXPECT_EQ(prueba::pedirCrudo(puerto, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").cuerpo, "hola");
}

// RFC 9110, section 8.6: 1xx, 204 and 304 replies carry no Content-Length
// (nor a body), whatever the handler set.
TEST(ServidorHttp, SinContentLengthEn204Y304) {
    Enrutador e;
    for (int estado : {204, 304, 200}) {
        auto f = [estado](Peticion&, Respuesta& r) {
            r.estado = estado;
            r.poner("Content-Length", "5");
            r.cuerpo = "nada\n";
        };
        e.agregar("GET", "/" + std::to_string(estado), alMomento(f));
        e.agregar("POST", "/" + std::to_string(estado), f);
    }
    ServidorEnHilo srv(e.comoManejador());
    for (std::string metodo : {"GET", "POST", "HEAD"})
        for (int estado : {204, 304}) {
            // Two requests on one connection: the second is read right after the first reply.
            std::string uno = metodo + " /" + std::to_string(estado) + " HTTP/1.1\r\nHost: x\r\n" +
                              (metodo == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
            std::string dos = "GET /200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            Cliente cl(srv.s->puerto());
            auto s = cl.abrir();
            asio::write(*s, asio::buffer(uno + dos));
            auto [leido, t] = leerHastaElCierre(*s, 5s);
            auto fin = leido.find("\r\n\r\n");
            ASSERT_NE(fin, std::string::npos) << metodo << " " << estado;
            std::string cabeza = leido.substr(0, fin);
            EXPECT_EQ(cabeza.rfind("HTTP/1.1 " + std::to_string(estado), 0), 0u) << cabeza;
            EXPECT_EQ(cabeza.find("Content-Length"), std::string::npos) << cabeza;
            EXPECT_EQ(leido.substr(fin + 4, 12), "HTTP/1.1 200") << metodo << " " << estado << ": no body after it";
            EXPECT_NE(leido.find("\r\n\r\nnada\n"), std::string::npos);
        }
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

// The swap of an update: the new listener waits while the old one holds the
// port (never sharing it), takes it once it is let go, and gives up at its
// bound with the system's reason; a port that can never be had fails at once.
TEST(ServidorHttp, EsperaAQueSeSuelteElPuerto) {
    auto viejo = ServidorHttp::escuchar("127.0.0.1", 0, [](Peticion&, Respuesta& r) { r.cuerpo = "viejo"; });
    ASSERT_TRUE(viejo.ok());
    const int puerto = (*viejo)->puerto();

    auto inicio = std::chrono::steady_clock::now();
    auto rendido = ServidorHttp::escuchar("127.0.0.1", puerto, [](Peticion&, Respuesta&) {}, {}, {300ms, 25ms, {}});
    ASSERT_FALSE(rendido.ok());
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 300ms);
    EXPECT_EQ(rendido.error().texto().rfind("no se pudo escuchar en 127.0.0.1:" + std::to_string(puerto) + ": ", 0),
              0u)
        << rendido.error().texto();

    inicio = std::chrono::steady_clock::now();
    auto invalido = ServidorHttp::escuchar("127.0.0.1", 70000, [](Peticion&, Respuesta&) {}, {}, {10s, 25ms, {}});
    EXPECT_FALSE(invalido.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s);

    std::promise<void> empezo;
    auto nuevo = std::async(std::launch::async, [&] {
        return ServidorHttp::escuchar("127.0.0.1", puerto, [](Peticion&, Respuesta& r) { r.cuerpo = "nuevo"; }, {},
                                      {20s, 25ms, [&] { empezo.set_value(); }});
    });
    ASSERT_EQ(empezo.get_future().wait_for(10s), std::future_status::ready) << "no empezó a esperar";
    // Still the old one's, however long the new one has tried.
    EXPECT_EQ(nuevo.wait_for(300ms), std::future_status::timeout) << "dos escuchan en el mismo puerto";
    viejo->reset();
    inicio = std::chrono::steady_clock::now();
    ASSERT_EQ(nuevo.wait_for(10s), std::future_status::ready) << "no tomó el puerto que quedó libre";
    auto tomado = nuevo.get();
    ASSERT_TRUE(tomado.ok()) << tomado.error().texto();
    std::printf("el puerto se tomó %lld ms después de soltarlo\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - inicio)
                                           .count()));
    std::thread hilo([&] { (*tomado)->atender(); });
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/").cuerpo, "nuevo");
    (*tomado)->detener();
    hilo.join();
}

namespace {

// Reads until the server closes; fails the test when it stays open.
std::string leerHastaQueCierre(asio::ip::tcp::socket& s, const std::string& que) {
    auto [leido, t] = leerHastaElCierre(s, 5s);
    EXPECT_LT(t, 5s) << que << ": the connection stays open";
    return leido;
}

}  // namespace

// RFC 9112, sections 6.1 and 6.3: a body whose length cannot be known from a
// Transfer-Encoding other than chunked is refused and the connection closed,
// so what follows the header is never taken for another request. "gzip,
// chunked" is well framed but its content is compressed, which no handler
// reads: 501, also closed, since its body is not read.
TEST(ServidorHttp, CodificacionesQueNoSonChunkedSeRechazanYCierran) {
    std::atomic<int> llamadas{0}, ocultos{0};
    Enrutador e;
    e.agregar("POST", "/", [&](Peticion& p, Respuesta& r) {
        ++llamadas;
        auto c = p.leerCuerpo(1 << 20);
        r.cuerpo = c ? *c : "fallo";
    });
    e.agregar("GET", "/oculto", alMomento([&](Peticion&, Respuesta& r) { ++ocultos, r.cuerpo = "oculto"; }));
    e.agregar("POST", "/oculto", [&](Peticion&, Respuesta& r) { ++ocultos, r.cuerpo = "oculto"; });
    ServidorEnHilo srv(e.comoManejador());
    const std::string oculto = "GET /oculto HTTP/1.1\r\nHost: x\r\n\r\n";
    // The hidden request in chunks, for the codings that end in chunked.
    char largo[16];
    std::snprintf(largo, sizeof largo, "%zx", oculto.size());
    const std::string enTrozos = largo + ("\r\n" + oculto + "\r\n0\r\n\r\n") + oculto;
    const std::string conLargo = "Content-Length: " + std::to_string(oculto.size()) + "\r\n";
    struct Caso {
        std::string codificacion;  // the Transfer-Encoding lines
        std::string cuerpo;
        int estado;
        std::string version = "1.1";
    } casos[] = {
        {"Transfer-Encoding: gzip\r\n", oculto, 400},
        {"Transfer-Encoding: identity\r\n", oculto, 400},
        {"Transfer-Encoding: xchunked\r\n", oculto, 400},
        {"Transfer-Encoding: chunked, gzip\r\n", enTrozos, 400},
        {"Transfer-Encoding: chunked, chunked\r\n", enTrozos, 400},
        {"Transfer-Encoding: \r\n", oculto, 400},
        {"Transfer-Encoding: gzip\r\n" + conLargo, oculto, 400},
        {conLargo + "Transfer-Encoding: gzip\r\n", oculto, 400},
        {conLargo + "Transfer-Encoding: chunked\r\n", enTrozos, 400},
        {"Transfer-Encoding: chunked\r\n", enTrozos, 400, "1.0"},
        {"Transfer-Encoding: gzip, chunked\r\n", enTrozos, 501},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", enTrozos, 501},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codificacion + " HTTP/" + c.version);
        Cliente cl(srv.s->puerto());
        auto s = cl.abrir();
        asio::write(*s, asio::buffer("POST / HTTP/" + c.version + "\r\nHost: x\r\n" + c.codificacion + "\r\n" + c.cuerpo));
        std::string leido = leerHastaQueCierre(*s, c.codificacion);
        EXPECT_EQ(leido.rfind("HTTP/1.1 " + std::to_string(c.estado) + " ", 0), 0u) << leido;
        EXPECT_NE(leido.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << leido;
        EXPECT_NE(leido.find("\r\n\r\n{\"mensaje\":\"El pedido "), std::string::npos) << leido;
        EXPECT_EQ(leido.find("oculto"), std::string::npos) << leido;
    }
    EXPECT_EQ(llamadas.load(), 0);
    EXPECT_EQ(ocultos.load(), 0) << "a request hidden in a body was served";
    // chunked alone, in any letter case, is read as ever.
    Cliente cl(srv.s->puerto());
    auto s = cl.abrir();
    asio::write(*s, asio::buffer("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n" + enTrozos));
    std::string leido = leerRespuesta(*s);
    EXPECT_NE(leido.find("\r\n\r\n" + oculto), std::string::npos) << leido;
    EXPECT_EQ(llamadas.load(), 1);
}

// Only a few bodies are read at once; past that a request waits for its
// turn (it is not dropped), and its time limit goes on running meanwhile.
TEST(ServidorHttp, PocosCuerposALaVezYLosDemasEsperanSuTurno) {
    std::atomic<int> llamadas{0};
    Enrutador e;
    e.agregar("POST", "/", [&](Peticion& p, Respuesta& r) {
        ++llamadas;
        auto c = p.leerCuerpo(1 << 20);
        r.cuerpo = c ? *c : "fallo";
    });
    ServidorEnHilo srv(e.comoManejador(), {.cuerposALaVez = 2, .plazo = 2s});
    Cliente cl(srv.s->puerto());
    const std::string cabeza = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    auto a = cl.abrir(), b = cl.abrir();
    asio::write(*a, asio::buffer(cabeza + "abc"));
    asio::write(*b, asio::buffer(cabeza + "ABC"));
    std::this_thread::sleep_for(200ms);
    auto c = cl.abrir();
    auto inicioC = std::chrono::steady_clock::now();
    asio::write(*c, asio::buffer(cabeza + "0123456789"));
    auto [nada, t] = leerHastaElCierre(*c, 400ms);
    EXPECT_EQ(nada, "") << "a third body waits while two are read";
    c->non_blocking(false);
    EXPECT_EQ(llamadas.load(), 0);
    // The first body ends: its turn goes to the one waiting.
    asio::write(*a, asio::buffer(std::string("defghij")));
    EXPECT_NE(leerRespuesta(*a).find("\r\n\r\nabcdefghij"), std::string::npos);
    EXPECT_NE(leerRespuesta(*c).find("\r\n\r\n0123456789"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - inicioC, 1500ms);
    // The other one never ends and is cut at its time limit.
    std::string leido = leerHastaQueCierre(*b, "cuerpo sin terminar");
    EXPECT_EQ(leido.rfind("HTTP/1.1 408 ", 0), 0u) << leido;
    EXPECT_EQ(llamadas.load(), 2);

    // With both turns held by bodies that never end, a waiting request is
    // cut by its own time limit too (here the first to run out), and never
    // served.
    auto g = cl.abrir();
    std::this_thread::sleep_for(100ms);
    auto d = cl.abrir(), f = cl.abrir();
    asio::write(*d, asio::buffer(cabeza + "abc"));
    asio::write(*f, asio::buffer(cabeza + "abc"));
    std::this_thread::sleep_for(200ms);
    asio::write(*g, asio::buffer(cabeza + "0123456789"));
    for (auto* s : {g.get(), d.get(), f.get()}) {
        std::string l = leerHastaQueCierre(*s, "turno");
        EXPECT_EQ(l.rfind("HTTP/1.1 408 ", 0), 0u) << l;
    }
    EXPECT_EQ(llamadas.load(), 2);
}

// At the bound a connection that has begun to send a request (its header or
// its body) is never closed to make room: the new one waits for a place.
TEST(ServidorHttp, ElLimiteNoCierraUnPedidoQueEstaLlegando) {
    Enrutador e;
    e.agregar("GET", "/", alMomento([](Peticion&, Respuesta& r) { r.cuerpo = "hola"; }));
    e.agregar("POST", "/", [](Peticion& p, Respuesta& r) {
        auto c = p.leerCuerpo(1 << 20);
        r.cuerpo = c ? *c : "fallo";
    });
    ServidorEnHilo srv(e.comoManejador(), {.conexiones = 2});
    Cliente cl(srv.s->puerto());
    auto a = cl.abrir(), b = cl.abrir();
    asio::write(*a, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
    asio::write(*b, asio::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")));
    std::this_thread::sleep_for(200ms);
    auto tercero = std::async(std::launch::async, [&] { return prueba::pedir(cl.puerto, "GET", "/").cuerpo; });
    EXPECT_EQ(tercero.wait_for(500ms), std::future_status::timeout) << "a third connection waits";
    // Both requests go on and are answered.
    asio::write(*b, asio::buffer(std::string("defghij")));
    EXPECT_NE(leerRespuesta(*b).find("\r\n\r\nabcdefghij"), std::string::npos);
    asio::write(*a, asio::buffer(std::string("st: x\r\n\r\n")));
    EXPECT_NE(leerRespuesta(*a).find("\r\n\r\nhola"), std::string::npos);
    // Now idle, one of them makes room.
    ASSERT_EQ(tercero.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(tercero.get(), "hola");
}
