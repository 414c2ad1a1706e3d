// The bridge's program side on the stand-in host: who may ask what, the
// print steps, the replies byte for byte, and messages that are dropped.
#include "ventana/puente.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>

#include "ayuda.h"
#include "base/base64.h"
#include "base/json.h"
#include "impresion/impresoras.h"
#include "plataforma/plataforma.h"
#include "ventana_de_prueba.h"

using namespace pdv;
using namespace prueba;
using namespace std::chrono_literals;

namespace {

std::string pedido(int id, const std::string& metodo, const std::string& datos = "null") {
    return "{\"id\":" + std::to_string(id) + ",\"metodo\":" + json::escribir(metodo) + ",\"datos\":" + datos + "}";
}

// The reply script of request `id`, once it has run in the page.
std::string respuesta(AnfitrionDePrueba& a, int id) {
    return a.esperarLlamada("correrScript", "window.__posRespuesta(" + std::to_string(id) + ",");
}

std::string exito(int id, const std::string& json) {
    return "window.__posRespuesta && window.__posRespuesta(" + std::to_string(id) + ",true," + json + ")";
}
// The start of a successful reply, whatever its result.
std::string exitoso(int id) {
    return "window.__posRespuesta && window.__posRespuesta(" + std::to_string(id) + ",true,";
}
std::string fallo(int id, const std::string& texto) {
    return "window.__posRespuesta && window.__posRespuesta(" + std::to_string(id) + ",false," + json::escribir(texto) +
           ")";
}

TEST(Permisos, CadaPaginaPideSoloLoSuyo) {
    SaludDePrueba web;
    const std::string s = web.direccion();
    enum Quien { propia, propiaConOrigenHttp, delServidor, otroOrigen, sinServidor };
    struct Caso {
        std::string nombre;
        Quien quien;
        std::string origen;
        std::string permitidos;  // initials of the methods allowed, in table order
    };
    // e estado, i imprimir, a abrirFuera, b buscar, r reintentar, u usarServidor
    std::vector<Caso> casos = {
        {"página propia", propia, "about:blank", "abru"},
        {"página propia sin dirección", propia, "", "abru"},
        {"http con una página propia en pantalla es del servidor", propiaConOrigenHttp, s + "/ventas", "eia"},
        {"página del servidor", delServidor, s + "/ventas?x=1", "eia"},
        {"otro origen", otroOrigen, "http://127.0.0.1:1/", ""},
        {"sin servidor actual", sinServidor, s + "/", ""},
    };
    struct Metodo {
        char letra;
        std::string nombre;
        std::string datos;
    };
    Config cfg;
    std::vector<Metodo> metodos = {
        {'e', "estado", "null"},
        {'i', "imprimir", R"({"impresora":"Archivo de prueba","datos":"AQID"})"},
        {'a', "abrirFuera", R"("https://ayuda.example/")"},
        {'b', "buscar", "null"},
        {'r', "reintentar", "null"},
        {'u', "usarServidor", json::escribir(s)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        CarpetaTemporal tickets;
        cfg.CarpetaDePrueba = tickets / "tickets";
        VentanaDePrueba v(cfg);
        auto& a = v.anfitrion();
        // Own pages are tried without a server, so "reintentar" searches and
        // the window stays on its own page for the methods that follow.
        if (c.quien != sinServidor && c.quien != propia) v->cambiarServidor(s);
        if (c.quien == propia || c.quien == propiaConOrigenHttp) {
            v->mostrar(PaginaPropia{});
            ASSERT_TRUE(a.hubo("mostrarHtml"));
        }
        int id = 0;
        for (const auto& m : metodos) {
            SCOPED_TRACE(m.nombre);
            a.mensaje(pedido(++id, m.nombre, m.datos), c.origen);
            std::string r = respuesta(a, id);
            bool permitido = c.permitidos.find(m.letra) != std::string::npos;
            if (permitido) {
                EXPECT_EQ(r.find(exitoso(id)), 0u) << r;
            } else {
                EXPECT_EQ(r, fallo(id, "esta página no puede pedirle eso al programa"));
                std::string linea = " Pedido «" + m.nombre + "» rechazado: viene de " +
                                    (c.origen.empty() ? "(sin dirección)" : c.origen) + "\n";
                EXPECT_NE(v.registro().find(linea), std::string::npos) << v.registro();
            }
        }
        // Unknown methods, capitals included, are unknown to every page.
        for (std::string m : {"ESTADO", "borrarTodo", ""}) {
            a.mensaje(pedido(++id, m), c.origen);
            EXPECT_EQ(respuesta(a, id), fallo(id, "el programa no sabe hacer «" + m + "»"));
        }
        EXPECT_EQ(a.de("abrirEnNavegador").size(), c.permitidos.find('a') != std::string::npos ? 1u : 0u);
        EXPECT_TRUE(a.fueraDelHilo().empty());
    }
}

class Impresion : public ::testing::Test {
protected:
    Impresion() : v(configuracion(t)) { v->cambiarServidor(servidor); }
    static Config configuracion(const CarpetaTemporal& t) {
        Config c;
        c.CarpetaDePrueba = t / "tickets";
        return c;
    }
    // Sends "imprimir" from the server's page and gives its reply.
    std::string imprimirCon(const std::string& datos) {
        ++id;
        v.anfitrion().mensaje(pedido(id, "imprimir", datos), servidor + "/caja");
        return respuesta(v.anfitrion(), id);
    }
    std::string orden(const std::string& ticket, const std::string& impresora = "Archivo de prueba") {
        return "{\"impresora\":" + json::escribir(impresora) + ",\"datos\":" + json::escribir(aBase64(ticket)) + "}";
    }
    CarpetaTemporal t;
    VentanaDePrueba v;
    const std::string servidor = "http://127.0.0.1:8080";
    int id = 0;
};

TEST_F(Impresion, UnTicketDeHastaUnMiBLlegaIntacto) {
    std::string ticket = ticketDePrueba();
    while (ticket.size() < tamanoMaximoDelTicket) ticket += ticketDePrueba();
    ticket.resize(tamanoMaximoDelTicket);
    std::string r = imprimirCon(orden(ticket));
    EXPECT_EQ(r, exito(id, "null"));
    auto archivos = archivosEn(t / "tickets");
    ASSERT_EQ(archivos.size(), 1u);
    EXPECT_TRUE(leer(t / ("tickets/" + archivos[0])) == ticket);

    r = imprimirCon(orden(ticket + "x"));
    EXPECT_EQ(r, fallo(id, "el ticket viene vacío o mal armado"));
    EXPECT_EQ(archivosEn(t / "tickets").size(), 1u);
}

// With a ticket id the result says whether it was printed now or before;
// the refusals are the print service's texts.
TEST_F(Impresion, ConIdUnReintentoNoImprimeDosVeces) {
    auto conId = [&](const std::string& ticket, const std::string& idDelTicket) {
        std::string o = orden(ticket);
        o.pop_back();
        return o + ",\"id\":" + idDelTicket + "}";
    };
    struct Caso {
        std::string ticket, idDelTicket, esperado;
        bool exitoso;
    } casos[] = {
        {"T1", "\"t-1\"", R"({"ok":true})", true},
        {"T1", "\"t-1\"", R"({"ok":true,"repetido":true})", true},
        {"T2", "\"t-1\"", "El id «t-1» ya se usó para otro ticket.", false},
        {"T2", "\"a b\"", "El id del ticket no sirve.", false},
        {"T2", "7", "El id del ticket no sirve.", false},
        {"T2", "null", "null", true},
    };
    for (const auto& c : casos) {
        std::string r = imprimirCon(conId(c.ticket, c.idDelTicket));
        EXPECT_EQ(r, c.exitoso ? exito(id, c.esperado) : fallo(id, c.esperado)) << c.idDelTicket;
    }
    EXPECT_EQ(archivosEn(t / "tickets").size(), 2u);
    EXPECT_NE(leer(v.carpetaDelUsuario() + "/registro-de-tickets").find(" t-1 "), std::string::npos);
}

TEST_F(Impresion, PedidosMalArmados) {
    struct Caso {
        std::string datos;
        std::string error;
    };
    const std::string incompleto = "el pedido de impresión viene incompleto";
    const std::string malArmado = "el ticket viene vacío o mal armado";
    for (const Caso& c : {
             Caso{"null", incompleto},
             Caso{R"("texto")", incompleto},
             Caso{R"({"datos":"AQID"})", incompleto},
             Caso{R"({"impresora":"","datos":"AQID"})", incompleto},
             Caso{R"({"impresora":7,"datos":"AQID"})", incompleto},
             Caso{R"({"impresora":"Archivo de prueba"})", malArmado},
             Caso{R"({"impresora":"Archivo de prueba","datos":""})", malArmado},
             Caso{R"({"impresora":"Archivo de prueba","datos":"no es base64!"})", malArmado},
             Caso{R"({"impresora":"Archivo de prueba","datos":"AQI"})", malArmado},
             Caso{R"({"impresora":"archivo de prueba","datos":"AQID"})", "esa impresora no está en esta computadora"},
         }) {
        SCOPED_TRACE(c.datos);
        std::string r = imprimirCon(c.datos);
        EXPECT_EQ(r, fallo(id, c.error));
    }
    EXPECT_TRUE(archivosEn(t / "tickets").empty());
    // Only a failed delivery is logged, and the refusals of the page are not.
    std::string log = v.registro();
    EXPECT_NE(log.find(" No se imprimió en archivo de prueba: esa impresora no está en esta computadora\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(Respuestas, FormatosByteAByte) {
    CarpetaTemporal t;
    Config cfg;
    cfg.CarpetaDePrueba = t / "tickets";
    cfg.ImpresorasDeRed = {{"Cocina <1>", "127.0.0.1:9100"}};
    VentanaDePrueba v(cfg);
    auto& a = v.anfitrion();
    const std::string s = "http://127.0.0.1:8080";
    v->cambiarServidor(s);

    a.mensaje(pedido(7, "estado"), s + "/");
    // The catalogue is the computer's; the network printer and the test
    // folder are always in it.
    std::string lista = json::escribir(impresoras(cfg).impresoras);
    ASSERT_NE(lista.find(R"({"nombre":"Cocina \u003c1\u003e","tipo":"red","predeterminada":false,)"),
              std::string::npos);
    ASSERT_NE(lista.find(R"({"nombre":"Archivo de prueba","tipo":"archivo","predeterminada":false,)"),
              std::string::npos);
    EXPECT_EQ(respuesta(a, 7),
              std::string("window.__posRespuesta && window.__posRespuesta(7,true,{\"programa\":\"punto-de-venta\","
                          "\"version\":\"0.3.1\",\"sistema\":\"") +
                  nombreDelSistema() + "\",\"impresoras\":" + lista + "})");

    a.mensaje(pedido(2147483647, "a\"b\\c</script>&"), s + "/");
    EXPECT_EQ(respuesta(a, 2147483647),
              "window.__posRespuesta && window.__posRespuesta(2147483647,false,\"el programa no sabe hacer "
              "«a\\\"b\\\\c\\u003c/script\\u003e\\u0026»\")");

    a.mensaje(pedido(8, "abrirFuera", R"("https://ayuda.example/")"), s + "/");
    EXPECT_EQ(respuesta(a, 8), "window.__posRespuesta && window.__posRespuesta(8,true,null)");
}

TEST(Mensajes, LoQueNoEsUnPedidoSeDescartaSinRespuestaNiRegistro) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    const std::string s = "http://127.0.0.1:8080";
    v->cambiarServidor(s);
    for (std::string m : {
             "",
             "estado",
             "null",
             "[]",
             "7",
             R"("{\"id\":1,\"metodo\":\"estado\"}")",  // a string of the JSON text
             R"({"metodo":"estado"})",
             R"({"id":0,"metodo":"estado"})",
             R"({"id":-3,"metodo":"estado"})",
             R"({"id":2147483648,"metodo":"estado"})",
             R"({"id":1.5,"metodo":"estado"})",
             R"({"id":"1","metodo":"estado"})",
             R"({"id":1,"metodo":7})",
             R"({"id":1,"metodo":"estado"} x)",
             R"({"id":1,"metodo":"estado")",
         })
        a.mensaje(m, s + "/");
    // Keys are matched without regard to case; the method name is not.
    a.mensaje(R"({"ID":9,"Metodo":"abrirFuera","DATOS":"https://a.example/"})", s + "/");
    EXPECT_EQ(respuesta(a, 9), exito(9, "null"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.de("correrScript").size(), 1u);
    EXPECT_EQ(v.registro().find("Pedido"), std::string::npos);
}

TEST(Mensajes, UnaRespuestaQueYaNoSePuedeEntregarSePierdeSinMas) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    const std::string s = "http://127.0.0.1:8080";
    v->cambiarServidor(s);
    // The page is loading another document: the engine drops the script.
    a.descartarScripts = true;
    a.mensaje(pedido(1, "estado"), s + "/");
    a.mensaje(pedido(2, "nada"), s + "/");
    std::this_thread::sleep_for(500ms);
    a.descartarScripts = false;
    a.mensaje(pedido(3, "estado"), s + "/");
    EXPECT_EQ(respuesta(a, 3).find(exitoso(3)), 0u);
    EXPECT_EQ(a.de("correrScript").size(), 1u);
    EXPECT_TRUE(v.salidas().empty());
    // And once the window is gone, a late reply runs nowhere.
    a.cerrar();
    v->responder(4, "null", {}, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a.de("correrScript").size(), 1u);
    EXPECT_TRUE(v.salidas().empty());
}

// Request numbers start again at 1 in every document: a reply that comes
// after the page changed must not settle the new page's request 1.
TEST(Mensajes, LaRespuestaParaUnDocumentoQueSeFueNoLlegaAlSiguiente) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    const std::string s = "http://127.0.0.1:8080";
    v->cambiarServidor(s);
    std::promise<void> soltar;
    std::shared_future<void> soltado = soltar.get_future().share();
    a.alAbrir = [soltado](const std::string&) {
        soltado.wait();
        return Error();
    };
    a.mensaje(pedido(1, "abrirFuera", "\"https://otro.example/\""), s + "/ventas");
    ASSERT_TRUE(a.hubo("abrirEnNavegador"));
    a.cambiarDocumento();
    a.mensaje(pedido(1, "estado"), s + "/caja");
    EXPECT_EQ(respuesta(a, 1).find(exitoso(1)), 0u);
    soltar.set_value();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(a.de("correrScript").size(), 1u) << "the old document's reply reached the new one";
    // The new document's own requests still get their replies.
    a.mensaje(pedido(2, "abrirFuera", "\"https://otro.example/\""), s + "/caja");
    EXPECT_EQ(respuesta(a, 2), exito(2, "null"));
}

TEST(Mensajes, DireccionQueNoSirveMuestraLaPaginaParaCorregirla) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    v->mostrar(PaginaPropia{});
    ASSERT_TRUE(a.hubo("mostrarHtml"));
    a.mensaje(pedido(1, "usarServidor", R"("ftp://x")"), "about:blank");
    EXPECT_EQ(respuesta(a, 1), fallo(1, "«ftp://x» no es una dirección de internet ni de la red local"));
    ASSERT_TRUE(a.hubo("mostrarHtml", 2));
    PaginaPropia p;
    p.Titulo = "Esa dirección no sirve";
    p.Error = "«ftp://x» no es una dirección de internet ni de la red local";
    p.Direccion = "ftp://x";
    p.PideDireccion = p.Buscar = p.Nube = true;
    EXPECT_EQ(a.de("mostrarHtml")[1], HTML(p));
    // A datos that is not a text is the empty address.
    a.mensaje(pedido(2, "usarServidor", "12"), "about:blank");
    EXPECT_EQ(respuesta(a, 2), fallo(2, "falta la dirección del servidor"));
}

}  // namespace
