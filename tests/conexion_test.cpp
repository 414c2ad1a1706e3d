// The connection flow against branch servers of the test on loopback: the
// pages in order, the title, what is remembered, the log and the current
// server. Searches go only to 127.0.0.1, to an answerer of the test.
#include "ventana/conexion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ayuda.h"
#include "ventana_de_prueba.h"

using namespace pdv;
using namespace prueba;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> titulos(AnfitrionDePrueba& a) {
    std::vector<std::string> r;
    for (const auto& h : a.de("mostrarHtml")) r.push_back(tituloDe(h));
    return r;
}

std::string archivoCliente(const std::string& s) { return "{\n  \"servidor\": \"" + s + "\"\n}\n"; }

TEST(Conectar, UnServidorSanoPoneElTituloRecuerdaSiSePideYNavega) {
    struct Caso {
        std::string nombre;
        std::string salud;
        bool recordar;
        std::string titulo;
        std::string nombreEnElRegistro;
    };
    for (const Caso& c : {
             Caso{"con sucursal", R"({"aplicacion":"Punto de venta","sucursal":"Centro","nodo":"n1","revision":"r7"})",
                  true, "Punto de venta \u00b7 Centro", "Centro"},
             Caso{"sin sucursal", R"({"aplicacion":"Punto de venta","nodo":"caja-norte","revision":"r8"})", false,
                  "Punto de venta", "caja-norte"},
         }) {
        SCOPED_TRACE(c.nombre);
        SaludDePrueba web(200, c.salud);
        VentanaDePrueba v;
        auto& a = v.anfitrion();
        v->conectar(web.direccion(), c.recordar);
        ASSERT_TRUE(a.hubo("navegar"));
        auto ls = a.llamadas();
        ASSERT_EQ(ls.size(), 4u);
        EXPECT_EQ(ls[1].que, "mostrarHtml");
        EXPECT_EQ(tituloDe(ls[1].valor), "Conectando con el servidor\u2026");
        EXPECT_NE(ls[1].valor.find(web.direccion()), std::string::npos);
        EXPECT_EQ(ls[2].que, "ponerTitulo");
        EXPECT_EQ(ls[2].valor, c.titulo);
        EXPECT_EQ(ls[3].que, "navegar");
        EXPECT_EQ(ls[3].valor, web.direccion());
        EXPECT_EQ(v->servidorActual(), web.direccion());
        EXPECT_FALSE(v->propia());
        EXPECT_EQ(leer(v.carpetaDelUsuario() + "/cliente.json"), c.recordar ? archivoCliente(web.direccion()) : "");
        std::string rev = c.nombre == "con sucursal" ? "r7" : "r8";
        EXPECT_EQ(v.registro().substr(19),
                  " Conectado a " + web.direccion() + " (" + c.nombreEnElRegistro + ", revisión " + rev + ")\n");
        EXPECT_TRUE(a.fueraDelHilo().empty());
    }
}

TEST(Conectar, UnServidorQueNoContestaQuedaComoActualYReintentarLoVuelveAProbar) {
    SaludDePrueba web(503, R"({"aplicacion":"Punto de venta","sucursal":"Centro"})");
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    const std::string s = web.direccion();
    v->conectar(s, true);
    ASSERT_TRUE(a.hubo("mostrarHtml", 2));
    EXPECT_EQ(titulos(a), (std::vector<std::string>{"Conectando con el servidor\u2026", "El servidor no contesta"}));
    PaginaPropia p;
    p.Titulo = "El servidor no contesta";
    p.Texto =
        "Revisa que la computadora del servidor esté prendida y en la misma red. Si cambió de dirección, "
        "búscalo de nuevo.";
    p.Error = s + ": contesta, pero su base de datos no está lista";
    p.Direccion = "127.0.0.1:" + std::to_string(web.puerto());
    p.PideDireccion = p.Reintentar = p.Buscar = p.Nube = true;
    EXPECT_EQ(a.de("mostrarHtml")[1], HTML(p));
    EXPECT_EQ(v->servidorActual(), s);
    EXPECT_TRUE(v->propia());
    EXPECT_EQ(v.registro().substr(19), " " + s + ": contesta, pero su base de datos no está lista\n");
    // Not remembered, though asked to: it did not answer well.
    EXPECT_FALSE(std::filesystem::exists(v.carpetaDelUsuario() + "/cliente.json"));
    // Its pages count as the server's now.
    EXPECT_FALSE(a.pedirDocumento(s + "/ventas"));

    // The server is ready now; the page's "Reintentar" button goes back to it.
    web.responder(200, R"({"aplicacion":"Punto de venta","sucursal":"Centro","revision":"r9"})");
    a.mensaje(R"({"id":1,"metodo":"reintentar","datos":null})", "about:blank");
    EXPECT_EQ(a.esperarLlamada("navegar"), s);
    EXPECT_EQ(a.esperarLlamada("correrScript"), "window.__posRespuesta && window.__posRespuesta(1,true,null)");
    EXPECT_EQ(titulos(a).back(), "Conectando con el servidor\u2026");
    EXPECT_EQ(a.de("ponerTitulo"), std::vector<std::string>{"Punto de venta \u00b7 Centro"});
    // "Reintentar" remembers nothing.
    EXPECT_FALSE(std::filesystem::exists(v.carpetaDelUsuario() + "/cliente.json"));
}

TEST(Conectar, ElCampoDeDireccionTieneLoQueElUsuarioEscribiria) {
    struct Caso {
        std::string servidor;
        std::string campo;
    };
    int libre = puertoLibre();
    for (const Caso& c :
         {Caso{"http://127.0.0.1:" + std::to_string(libre), "127.0.0.1:" + std::to_string(libre)},
          Caso{"https://127.0.0.1:" + std::to_string(libre), "https://127.0.0.1:" + std::to_string(libre)}}) {
        SCOPED_TRACE(c.servidor);
        VentanaDePrueba v;
        auto& a = v.anfitrion();
        v->conectar(c.servidor, false);
        ASSERT_TRUE(a.hubo("mostrarHtml", 2));
        std::string html = a.de("mostrarHtml")[1];
        PaginaPropia p;
        p.Direccion = c.campo;
        // The error line is "address: no contesta (reason)" with only the system's reason.
        std::string log = v.registro();
        auto i = log.find(" " + c.servidor + ": no contesta (");
        ASSERT_NE(i, std::string::npos) << log;
        EXPECT_EQ(log.find("127.0.0.1", i + 2 + c.servidor.size()), std::string::npos) << log;
        EXPECT_EQ(direccionParaEscribir(c.servidor), c.campo);
        EXPECT_NE(html.find("value=\"" + c.campo + "\""), std::string::npos) << html;
    }
}

TEST(Conectar, SiNoSePuedeRecordarSeAnotaYSeConectaIgual) {
    SaludDePrueba web;
    VentanaDePrueba v;
    // A file where the user folder's client file should be.
    std::filesystem::create_directories(v.carpetaDelUsuario() + "/cliente.json");
    v->conectar(web.direccion(), true);
    EXPECT_EQ(v.anfitrion().esperarLlamada("navegar"), web.direccion());
    EXPECT_NE(v.registro().find(" No se pudo recordar el servidor: "), std::string::npos) << v.registro();
}

TEST(BuscarYConectar, UnoSeConectaYSeRecuerdaVariosSeOfrecenNingunoPideLaDireccion) {
    SaludDePrueba uno, dos(200, R"({"aplicacion":"Punto de venta","sucursal":"Sur","revision":"r1"})");
    SaludDePrueba enfermo(503);
    struct Caso {
        std::string nombre;
        std::vector<int> puertos;
    };
    for (const Caso& c : {Caso{"ninguno", {enfermo.puerto()}}, Caso{"uno", {uno.puerto(), enfermo.puerto()}},
                          Caso{"dos", {dos.puerto(), uno.puerto(), enfermo.puerto()}}}) {
        SCOPED_TRACE(c.nombre);
        ContestadorDePrueba contestador(c.puertos);
        CarpetaTemporal t;
        auto a = std::make_shared<AnfitrionDePrueba>();
        auto salidas = std::make_shared<std::vector<int>>();
        EntornoDeVentana e = entornoDePrueba(t, a, salidas);
        e.destinosDeBusqueda = [] { return std::vector<std::string>{"127.0.0.1"}; };
        e.puertoDeBusqueda = contestador.puerto();
        e.esperaDeBusqueda = 500ms;
        auto v = std::make_shared<ventana>(Config{}, false, abrirRegistro(e.carpetaDelUsuario), a, e);
        ASSERT_FALSE(a->crear({}, *v));
        v->buscarYConectar();
        std::vector<std::string> sanos;
        for (int p : c.puertos)
            if (p != enfermo.puerto()) sanos.push_back("http://127.0.0.1:" + std::to_string(p));
        std::sort(sanos.begin(), sanos.end());
        std::string log = registroEn(e.carpetaDelUsuario);
        EXPECT_NE(log.find(" Búsqueda en la red: " + fmt("%v", sanos) + "\n"), std::string::npos) << log;
        std::string cliente = leer(e.carpetaDelUsuario + "/cliente.json");
        if (sanos.size() == 1) {
            EXPECT_EQ(a->esperarLlamada("navegar"), sanos[0]);
            EXPECT_EQ(titulos(*a), (std::vector<std::string>{"Buscando el servidor de la sucursal\u2026",
                                                             "Conectando con el servidor\u2026"}));
            EXPECT_EQ(cliente, archivoCliente(sanos[0]));
        } else {
            ASSERT_TRUE(a->hubo("mostrarHtml", 2));
            PaginaPropia p;
            if (sanos.empty()) {
                p.Titulo = "No se encontró el servidor en la red";
                p.Texto =
                    "Escribe la dirección que dice «Estado del servidor» en la computadora del servidor, o usa la "
                    "nube si esta sucursal no tiene servidor propio.";
                p.PideDireccion = p.Buscar = p.Nube = true;
            } else {
                p.Titulo = "Hay más de un servidor en la red";
                p.Texto = "¿A cuál se conecta esta caja?";
                p.Servidores = sanos;
                // Each with the branch its health answer names.
                for (const auto& s : sanos) p.Sucursales.push_back(s == dos.direccion() ? "Sur" : "Centro");
                p.Buscar = true;
            }
            EXPECT_EQ(a->de("mostrarHtml")[1], HTML(p));
            EXPECT_EQ(cliente, "");
            EXPECT_EQ(v->servidorActual(), "");
        }
        a->cerrar();
    }
}

TEST(BuscarYConectar, ElegirUnoDeLaListaLoConectaYLoRecuerda) {
    SaludDePrueba uno;
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    PaginaPropia varios;
    varios.Servidores = {uno.direccion(), "http://127.0.0.1:1"};
    v->mostrar(varios);
    ASSERT_TRUE(a.hubo("mostrarHtml"));
    a.mensaje("{\"id\":1,\"metodo\":\"usarServidor\",\"datos\":\"" + uno.direccion() + "/\"}", "about:blank");
    EXPECT_EQ(a.esperarLlamada("navegar"), uno.direccion());
    EXPECT_EQ(leer(v.carpetaDelUsuario() + "/cliente.json"), archivoCliente(uno.direccion()));
}

}  // namespace
