// The navigation guard and opening addresses in the user's browser, on the
// stand-in host (whose browser only records the address).
#include "ventana/guardia.h"

#include <gtest/gtest.h>

#include "ventana_de_prueba.h"

using namespace pdv;
using namespace prueba;
using namespace std::chrono_literals;

namespace {

TEST(Guardia, SoloElServidorActualYLasPaginasSinHttpSeCarganEnLaVentana) {
    struct Caso {
        std::string servidor;
        std::string uri;
        bool fuera;
    };
    const std::string s = "http://192.168.1.10:8080";
    for (const Caso& c : {
             Caso{s, "http://192.168.1.10:8080/ventas", false},
             Caso{s, "http://192.168.1.10:8080", false},
             Caso{s, "http://192.168.1.10:9090/", true},
             Caso{s, "https://192.168.1.10:8080/", true},
             Caso{s, "http://192.168.1.10/", true},
             Caso{s, "https://pagos.example/cobro?x=1", true},
             Caso{s, "about:blank", false},
             Caso{s, "data:text/html,hola", false},
             Caso{"https://caja", "https://caja:443/ventas", false},
             // Before the first connection attempt has ended, nothing http stays.
             Caso{"", "http://192.168.1.10:8080/", true},
             Caso{"", "https://caja.example/", true},
             Caso{"", "about:blank", false},
         }) {
        SCOPED_TRACE(c.servidor + " " + c.uri);
        VentanaDePrueba v;
        auto& a = v.anfitrion();
        v->cambiarServidor(c.servidor);
        EXPECT_EQ(a.pedirDocumento(c.uri), c.fuera);
        if (c.fuera) {
            ASSERT_TRUE(a.hubo("abrirEnNavegador"));
            EXPECT_TRUE(v.esperarRegistro(" Se abre en el navegador: " + c.uri + "\n"));
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(a.de("abrirEnNavegador"), c.fuera ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
        // The window itself goes nowhere.
        EXPECT_TRUE(a.de("navegar").empty());
        EXPECT_TRUE(a.fueraDelHilo().empty());
    }
}

// mailto:, tel: and unknown schemes: kept out, logged, and nothing opens.
TEST(Guardia, OtrosEsquemasNoEntranNiSeAbren) {
    for (std::string uri : {"mailto:caja@example.com", "tel:+525555555555", "MAILTO:x", "intent://x#Intent;end",
                            "javascript-no:1", "file:///etc/passwd"}) {
        SCOPED_TRACE(uri);
        EXPECT_TRUE(esquemaAjeno(uri));
        VentanaDePrueba v;
        v->cambiarServidor("http://192.168.1.10:8080");
        EXPECT_TRUE(v.anfitrion().pedirDocumento(uri));
        EXPECT_TRUE(v.esperarRegistro(" No se abre: " + uri + "\n"));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(v.anfitrion().de("abrirEnNavegador").empty());
        EXPECT_TRUE(v.anfitrion().de("navegar").empty());
    }
    for (std::string uri : {"http://x/", "HTTPS://x/", "about:blank", "data:text/html,x", "blob:http://x/1", "sin-esquema"})
        EXPECT_FALSE(esquemaAjeno(uri)) << uri;
}

TEST(Guardia, ConDepurarSoloSeAnotaLoQueSeAbriria) {
    VentanaDePrueba v(Config{}, true);
    auto& a = v.anfitrion();
    v->cambiarServidor("http://127.0.0.1:8080");
    EXPECT_TRUE(a.pedirDocumento("https://otro.example/"));
    EXPECT_TRUE(v.esperarRegistro(" Se abriría en el navegador: https://otro.example/\n"));
    EXPECT_FALSE(v->abrirAfuera("http://ayuda.example/"));
    EXPECT_TRUE(v.esperarRegistro(" Se abriría en el navegador: http://ayuda.example/\n"));
    EXPECT_TRUE(a.de("abrirEnNavegador").empty());
}

TEST(Guardia, SoloSeAbrenLigasHttpYHttpsEnMinusculas) {
    VentanaDePrueba v;
    for (std::string u : {"HTTPS://caja.example/", "Http://caja.example/", "ftp://caja.example/", "",
                          "javascript:alert(1)", "file:///etc/passwd", "httpx://a", "http:/a"}) {
        SCOPED_TRACE(u);
        Error e = v->abrirAfuera(u);
        EXPECT_TRUE(e == errorSoloLigas());
        EXPECT_EQ(e.texto(), "solo se abren ligas de internet");
    }
    EXPECT_TRUE(v.anfitrion().de("abrirEnNavegador").empty());
    // Through the bridge, a server page gets the same refusal.
    v->cambiarServidor("http://127.0.0.1:8080");
    v.anfitrion().mensaje(R"({"id":4,"metodo":"abrirFuera","datos":"HTTPS://caja.example/"})",
                          "http://127.0.0.1:8080/");
    EXPECT_EQ(v.anfitrion().esperarLlamada("correrScript"),
              "window.__posRespuesta && window.__posRespuesta(4,false,\"solo se abren ligas de internet\")");
}

TEST(Guardia, SiElNavegadorNoAbreSeAnotaYLaPaginaSabeElMotivo) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    a.alAbrir = [](const std::string&) { return Error::nuevo("xdg-open terminó con el estado 3"); };
    v->cambiarServidor("http://127.0.0.1:8080");
    EXPECT_TRUE(a.pedirDocumento("https://otro.example/"));
    EXPECT_TRUE(v.esperarRegistro(" No se pudo abrir https://otro.example/: xdg-open terminó con el estado 3\n"));
    a.mensaje(R"({"id":5,"metodo":"abrirFuera","datos":"https://otro.example/b"})", "http://127.0.0.1:8080/");
    EXPECT_EQ(a.esperarLlamada("correrScript"),
              "window.__posRespuesta && window.__posRespuesta(5,false,\"xdg-open terminó con el estado 3\")");
}

}  // namespace
