// The HTTP client against servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ayuda.h"
#include "plataforma/http_cliente.h"
#include "servidor_crudo.h"

using namespace pdv;
using namespace std::chrono_literals;
using prueba::ServidorCrudo;

namespace {

struct Recibido {
    std::vector<EncabezadoHttp> encabezados;
    std::string cuerpo;
    std::size_t pedazos = 0;
};

Resultado<EncabezadoHttp> traerTodo(const PedidoHttp& p, Recibido& r) {
    ReceptorHttp receptor{[&](const EncabezadoHttp& e) {
                              r.encabezados.push_back(e);
                              return true;
                          },
                          [&](std::string_view d) {
                              r.cuerpo.append(d);
                              ++r.pedazos;
                              return true;
                          }};
    return pedirHttp(p, receptor);
}

PedidoHttp pedido(std::string url, std::chrono::milliseconds limite = {}, const Contexto* ctx = nullptr) {
    PedidoHttp p;
    p.url = std::move(url);
    p.limite = limite;
    p.contexto = ctx;
    return p;
}

// The network-operation error in a chain, or none.
Error errorDeRedEn(Error e) {
    for (; e; e = e.causa())
        if (e.esDeRed()) return e;
    return {};
}

}  // namespace

TEST(ClienteHttp, CuerpoEnPedazosYEncabezadosDelPedido) {
    std::string grande(3 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < grande.size(); i += 7) grande[i] = static_cast<char>(i % 251);
    ServidorCrudo s([&](const std::string&, ServidorCrudo::Conexion& c) {
        c.enviar(ServidorCrudo::respuesta("200 OK", grande));
    });
    PedidoHttp p;
    p.url = s.base() + "/version.json";
    p.encabezados = {{"Cache-Control", "no-cache"}};
    Recibido r;
    auto e = traerTodo(p, r);
    ASSERT_TRUE(e.ok()) << e.error().texto();
    EXPECT_EQ(e->estado, 200);
    EXPECT_EQ(e->textoDeEstado, "200 OK");
    ASSERT_EQ(r.encabezados.size(), 1u);
    EXPECT_EQ(r.cuerpo, grande);
    EXPECT_GT(r.pedazos, 1u) << "the body must arrive in pieces, not whole";
    ASSERT_EQ(s.pedidos().size(), 1u);
    const std::string cabeza = s.pedidos()[0];
    EXPECT_EQ(cabeza.rfind("GET /version.json HTTP/1.1\r\n", 0), 0u) << cabeza;
    EXPECT_NE(cabeza.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << cabeza;
    // Only the caller's headers and the protocol's own.
    std::string minusculas = cabeza;
    for (auto& ch : minusculas) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(minusculas.find("user-agent"), std::string::npos) << cabeza;
}

TEST(ClienteHttp, TextoDeEstado) {
    struct Caso {
        std::string linea, esperado;
    } casos[] = {
        {"404 Not Found", "404 Not Found"},
        {"404 No Encontrado", "404 No Encontrado"},  // the phrase the server sent
        {"304 Not Modified", "304 Not Modified"},
        {"204 No Content", "204 No Content"},
        {"503 ", "503 Service Unavailable"},  // none sent: the standard one
        {"299 Raro", "299 Raro"},
    };
    for (const auto& caso : casos) {
        ServidorCrudo s([&](const std::string&, ServidorCrudo::Conexion& c) {
            bool sinCuerpo = caso.linea.starts_with("204") || caso.linea.starts_with("304");
            c.enviar("HTTP/1.1 " + caso.linea + "\r\nConnection: close\r\n" +
                     (sinCuerpo ? "\r\n" : "Content-Length: 2\r\n\r\nno"));
        });
        Recibido r;
        auto e = traerTodo(pedido(s.base() + "/x"), r);
        ASSERT_TRUE(e.ok()) << caso.linea << ": " << e.error().texto();
        EXPECT_EQ(e->textoDeEstado, caso.esperado);
        ASSERT_EQ(r.encabezados.size(), 1u);
        EXPECT_EQ(r.encabezados[0].textoDeEstado, caso.esperado);
    }
}

TEST(ClienteHttp, SigueLasRedirecciones) {
    ServidorCrudo s([](const std::string& cabeza, ServidorCrudo::Conexion& c) {
        std::string ruta = prueba::rutaDe(cabeza);
        if (ruta == "/a") c.enviar(ServidorCrudo::respuesta("301 Moved Permanently", "", "Location: /b\r\n"));
        if (ruta == "/b") c.enviar(ServidorCrudo::respuesta("302 Found", "vete", "Location: /c\r\n"));
        if (ruta == "/c") c.enviar(ServidorCrudo::respuesta("200 OK", "llegaste"));
    });
    Recibido r;
    auto e = traerTodo(pedido(s.base() + "/a"), r);
    ASSERT_TRUE(e.ok()) << e.error().texto();
    EXPECT_EQ(e->estado, 200);
    ASSERT_EQ(r.encabezados.size(), 1u) << "only the final answer is handed over";
    EXPECT_EQ(r.cuerpo, "llegaste");
    EXPECT_EQ(s.pedidos().size(), 3u);
}

TEST(ClienteHttp, FallasDeTransporteSonDeRedConElMotivoCorto) {
    // Nothing listens on this port.
    int libre = prueba::puertoLibre();
    Recibido r;
    auto e = traerTodo(pedido("http://127.0.0.1:" + std::to_string(libre) + "/version.json"), r);
    ASSERT_FALSE(e.ok());
    Error red = errorDeRedEn(e.error());
    ASSERT_TRUE(red) << e.error().texto();
    // WinHTTP does not tell a refusal from other failures to connect.
#ifdef _WIN32
    EXPECT_EQ(red.causa().texto(), "no se pudo conectar");
#else
    EXPECT_EQ(red.causa().texto(), "conexión rechazada");
#endif
    EXPECT_NE(e.error().texto().find("/version.json"), std::string::npos) << e.error().texto();
    EXPECT_TRUE(r.encabezados.empty());

    // A body shorter than announced.
    ServidorCrudo corto([](const std::string&, ServidorCrudo::Conexion& c) {
        c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsolo esto");
    });
    Recibido r2;
    auto e2 = traerTodo(pedido(corto.base() + "/x"), r2);
    ASSERT_FALSE(e2.ok());
    ASSERT_TRUE(errorDeRedEn(e2.error()));
    EXPECT_EQ(errorDeRedEn(e2.error()).causa().texto(), "la respuesta llegó incompleta");
}

TEST(ClienteHttp, PlazoLimiteYCancelacionCortanElPedido) {
    // Sends the head and a little body, then nothing more.
    ServidorCrudo s([](const std::string&, ServidorCrudo::Conexion& c) {
        c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nempieza");
        c.esperar(60s);
    });
    // And one that says nothing at all.
    ServidorCrudo mudo([](const std::string&, ServidorCrudo::Conexion& c) { c.esperar(60s); });

    struct Caso {
        const char* nombre;
        const ServidorCrudo& servidor;
        std::chrono::milliseconds limite;
        std::chrono::milliseconds plazo;       // 0: none
        std::chrono::milliseconds cancelarEn;  // 0: never
        const char* motivo;
    } casos[] = {
        {"plazo del contexto, a media respuesta", s, 0ms, 400ms, 0ms, "se agotó el tiempo de espera"},
        {"plazo del contexto, sin respuesta", mudo, 0ms, 400ms, 0ms, "se agotó el tiempo de espera"},
        {"límite del pedido", s, 400ms, 0ms, 0ms, "se agotó el tiempo de espera"},
        {"el límite más corto gana", mudo, 400ms, 60000ms, 0ms, "se agotó el tiempo de espera"},
        {"cancelado", s, 0ms, 0ms, 300ms, "operación cancelada"},
    };
    for (const auto& c : casos) {
        Contexto ctx = c.plazo.count() ? Contexto(Contexto::Reloj::now() + c.plazo) : Contexto();
        PedidoHttp p = pedido(c.servidor.base() + "/x", c.limite, &ctx);
        std::jthread cancelador;
        if (c.cancelarEn.count())
            cancelador = std::jthread([&ctx, &c] {
                std::this_thread::sleep_for(c.cancelarEn);
                ctx.cancelar();
            });
        auto inicio = std::chrono::steady_clock::now();
        Recibido r;
        auto e = traerTodo(p, r);
        auto duro = std::chrono::steady_clock::now() - inicio;
        ASSERT_FALSE(e.ok()) << c.nombre;
        Error red = errorDeRedEn(e.error());
        ASSERT_TRUE(red) << c.nombre << ": " << e.error().texto();
        EXPECT_EQ(red.causa().texto(), c.motivo) << c.nombre;
        EXPECT_LT(duro, 3s) << c.nombre;
    }

    // A context already past its deadline sends nothing.
    Contexto vencido(Contexto::Reloj::now() - 1s);
    Recibido r;
    auto e = traerTodo(pedido(mudo.base() + "/y", 0ms, &vencido), r);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(errorDeRedEn(e.error()).causa().texto(), "se agotó el tiempo de espera");
}

TEST(ClienteHttp, ElReceptorPuedeDejarDeLeerSinError) {
    std::atomic<bool> cortado{false};
    ServidorCrudo s([&](const std::string&, ServidorCrudo::Conexion& c) {
        c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
        std::string trozo(64 * 1024, 'a');
        for (int i = 0; i < 1500; ++i)
            if (!c.enviar(trozo)) {
                cortado = true;
                return;
            }
    });
    // Stops at the status: no body is read.
    {
        bool recibio = false;
        auto e = pedirHttp(pedido(s.base() + "/a"), {[](const EncabezadoHttp&) { return false; },
                                                [&](std::string_view) {
                                                    recibio = true;
                                                    return true;
                                                }});
        ASSERT_TRUE(e.ok()) << e.error().texto();
        EXPECT_EQ(e->estado, 200);
        EXPECT_FALSE(recibio);
    }
    // Stops after some bytes, as the update run does at its byte limit.
    {
        std::size_t leidos = 0;
        auto e = pedirHttp(pedido(s.base() + "/b"), {nullptr, [&](std::string_view d) {
                                                    leidos += d.size();
                                                    return leidos < 200000;
                                                }});
        ASSERT_TRUE(e.ok()) << e.error().texto();
        EXPECT_GE(leidos, 200000u);
        EXPECT_LT(leidos, 10000000u);
    }
}
