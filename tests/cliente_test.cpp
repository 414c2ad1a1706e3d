#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <filesystem>

#include "ayuda.h"
#include "base/formato.h"
#include "plataforma/carpeta_local.h"
#include "plataforma/plataforma.h"
#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"
#include "sucursal/salud.h"

using namespace pdv;

namespace {

std::string normalizado(std::string_view t) {
    auto r = normalizarServidor(t);
    return r ? *r : "ERROR: " + r.error().texto();
}

}  // namespace

TEST(Direcciones, Normalizar) {
    struct {
        std::string entrada, esperado;
    } casos[] = {
        {"192.168.1.10:8080", "http://192.168.1.10:8080"},
        {"  HTTPS://CAJA-1:8443/ventas?x=1#y  ", "https://caja-1:8443"},
        {"Servidor-Caja", "http://servidor-caja"},
        {"http://[FE80::1]:8080/", "http://[fe80::1]:8080"},
        {"", "ERROR: falta la dirección del servidor"},
        {"   ", "ERROR: falta la dirección del servidor"},
        {"\t\t", "ERROR: falta la dirección del servidor"},
        {"ftp://servidor", "ERROR: «ftp://servidor» no es una dirección de internet ni de la red local"},
        {"http://:8080", "ERROR: «http://:8080» no parece una dirección"},
        {"servidor/ventas?volver=http://otro", "ERROR: «servidor/ventas?volver=http://otro» no parece una dirección"},
        {" ftp://x ", "ERROR: « ftp://x » no es una dirección de internet ni de la red local"},
        // Unicode white space around the text goes; inside it does not.
        {"\u00a0\u3000caja:8080\u2028\n", "http://caja:8080"},
        {"\u00a0", "ERROR: falta la dirección del servidor"},
        {"caja 1", "ERROR: «caja 1» no parece una dirección"},
        // The port stays as typed; user information goes.
        {"http://caja:08080", "http://caja:08080"},
        {"http://usuario:clave@Caja:81/x", "http://caja:81"},
        {"http://caja:", "http://caja"},
        {"http://caja:80a", "ERROR: «http://caja:80a» no parece una dirección"},
        {"caja:8a0/ventas", "ERROR: «caja:8a0/ventas» no parece una dirección"},
        {"HtTp://10.0.0.1", "http://10.0.0.1"},
        {"https://[::1]", "https://[::1]"},
        {"http://[::1", "ERROR: «http://[::1» no parece una dirección"},
        {"http:///ventas", "ERROR: «http:///ventas» no parece una dirección"},
        {"mailto:alguien@caja", "http://caja"},  // no "://", so it is a user and a host
        {"file:///etc/passwd", "ERROR: «file:///etc/passwd» no parece una dirección"},
        {"javascript://caja", "ERROR: «javascript://caja» no es una dirección de internet ni de la red local"},
        // What a browser leaves unescaped in a path or query does not matter.
        {"http://caja:8080/ventas?f=a|b{c}", "http://caja:8080"},
        {"caja?volver=x", "http://caja"},
    };
    for (const auto& c : casos) EXPECT_EQ(normalizado(c.entrada), c.esperado) << "entrada: «" << c.entrada << "»";
}

TEST(Direcciones, LosErroresNoTienenCausa) {
    for (const char* t : {"", "ftp://x", "http://:1"}) {
        auto r = normalizarServidor(t);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().causa()) << t;
    }
}

TEST(Direcciones, MismoOrigen) {
    struct {
        std::string a, b;
        bool igual;
    } casos[] = {
        {"http://caja:80/ventas", "HTTP://CAJA", true},
        {"https://caja/", "https://caja:443", true},
        {"http://caja:8080", "http://caja", false},
        {"https://caja", "http://caja:443", false},
        {"about:blank", "http://caja", false},
        {"about:blank", "about:blank", false},
        {"http://caja:8080", "http://caja:08080", false},
        {"http://[FE80::1]:8080/x", "http://[fe80::1]:8080", true},
        {"http://usuario@caja/a?b#c", "http://caja/otra", true},
        {"http://caja/ventas?f=a|b", "http://caja", true},
        {"http://otra", "http://caja", false},
        {"", "", false},
        {"http://:80", "http://:80", false},
        {"caja", "caja", false},
        {"http://caja:80a", "http://caja:80", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(mismoOrigen(c.a, c.b), c.igual) << c.a << " / " << c.b;
        EXPECT_EQ(mismoOrigen(c.b, c.a), c.igual) << c.b << " / " << c.a;
    }
}

TEST(Direcciones, PuertoDe) {
    struct {
        std::string url, puerto;
    } casos[] = {
        {"http://caja", "80"},       {"HTTPS://caja", "443"},    {"https://caja:8443", "8443"},
        {"ws://caja", "80"},         {"http://caja:0080", "0080"}, {"http://caja:", "80"},
    };
    for (const auto& c : casos) {
        auto u = boost::urls::parse_uri(c.url);
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(puertoDe(*u), c.puerto) << c.url;
    }
}

TEST(ArchivosDeCliente, ElDelUsuarioVaPrimeroYLosMalosSeSaltan) {
    prueba::CarpetaTemporal t;
    std::string usuario = t / "usuario.json", programa = t / "programa.json", falta = t / "no-existe.json";
    struct {
        const char* usuario;  // contents; nullptr for a missing file
        const char* programa;
        std::string esperado;
        std::string archivo;  // which one it came from
    } casos[] = {
        {R"({"servidor":"Caja:8080"})", R"({"servidor":"192.168.1.10:8080"})", "http://caja:8080", usuario},
        {R"({"servidor":"ftp://x"})", R"({"servidor":"192.168.1.10:8080"})", "http://192.168.1.10:8080", programa},
        {nullptr, R"({"SERVIDOR":" https://central/ "})", "https://central", programa},
        {"no es json", R"({"servidor":"b"})", "http://b", programa},
        {R"({"servidor":""})", R"({"servidor":"b"})", "http://b", programa},
        {R"({"servidor":5})", R"({"servidor":"b"})", "http://b", programa},
        {R"({"otro":"a"})", nullptr, "", ""},
        {R"({"servidor":"a"} {"servidor":"c"})", nullptr, "", ""},
        {R"({"servidor":"a")", nullptr, "", ""},
        {nullptr, nullptr, "", ""},
    };
    for (const auto& c : casos) {
        std::filesystem::remove(usuario);
        std::filesystem::remove(programa);
        if (c.usuario) prueba::escribir(usuario, c.usuario);
        if (c.programa) prueba::escribir(programa, c.programa);
        auto r = buscarServidorGuardado(usuario, programa);
        EXPECT_EQ(r.direccion, c.esperado) << (c.usuario ? c.usuario : "(falta)");
        EXPECT_EQ(r.archivo, c.archivo) << (c.usuario ? c.usuario : "(falta)");
        EXPECT_EQ(servidorGuardado(usuario, programa), c.esperado);
    }
    EXPECT_EQ(leerConfigCliente(falta), "");
    prueba::escribir(usuario, R"({"servidor":"  sin normalizar/ "})");
    EXPECT_EQ(leerConfigCliente(usuario), "  sin normalizar/ ");
}

TEST(ArchivosDeCliente, GuardarCreaLaCarpetaYEscribeTresLineas) {
    prueba::CarpetaTemporal t;
    std::string ruta = t / "a/b/PuntoDeVenta/cliente.json";
    ASSERT_FALSE(guardarServidor(ruta, "http://192.168.1.10:8080"));
    EXPECT_EQ(prueba::leer(ruta), "{\n  \"servidor\": \"http://192.168.1.10:8080\"\n}\n");
    // A second write replaces the whole content, and reads back.
    ASSERT_FALSE(guardarServidor(ruta, "https://c"));
    EXPECT_EQ(prueba::leer(ruta), "{\n  \"servidor\": \"https://c\"\n}\n");
    EXPECT_EQ(servidorGuardado(ruta, t / "nada.json"), "https://c");
}

TEST(ArchivosDeCliente, GuardarDevuelveElErrorDeLaCarpeta) {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "archivo", "x");
    // The folder would have to be made inside a file.
    EXPECT_TRUE(guardarServidor(t / "archivo/sub/cliente.json", "http://a"));
    EXPECT_EQ(prueba::leer(t / "archivo"), "x");
}

TEST(ArchivosDeCliente, RutasDeLosDosArchivos) {
    EXPECT_EQ(rutaClienteDelUsuario(), carpetaDelUsuario() + separador() + "cliente.json");
    std::string p = rutaClienteDelPrograma();
    EXPECT_TRUE(p.ends_with(std::string(1, separador()) + "cliente.json")) << p;
}

TEST(Busqueda, DestinosDeLasInterfaces) {
    using B = std::vector<std::uint8_t>;
    auto v4 = [](int a, int b, int c, int d) { return B{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}; };
    auto mapeada = [](B x) {
        B r(10, 0);
        r.push_back(0xFF);
        r.push_back(0xFF);
        r.insert(r.end(), x.begin(), x.end());
        return r;
    };
    auto mascara16 = [](B x) {
        B r(12, 0xFF);
        r.insert(r.end(), x.begin(), x.end());
        return r;
    };
    B v6(16, 0);
    v6[0] = 0xFE;
    v6[1] = 0x80;
    B m24 = v4(255, 255, 255, 0);
    DireccionDeInterfaz buena{true, false, true, v4(192, 168, 1, 23), m24};
    auto con = [&](auto cambio) {
        DireccionDeInterfaz d = buena;
        cambio(d);
        return d;
    };
    std::vector<DireccionDeInterfaz> lista{
        buena,
        con([&](auto& d) { d.activa = false; }),
        con([&](auto& d) { d.bucle = true; }),
        con([&](auto& d) { d.difusion = false; }),
        con([&](auto& d) { d.direccion = v4(169, 254, 3, 4); }),
        con([&](auto& d) { d.direccion = v6; d.mascara = B(16, 0xFF); }),
        con([&](auto& d) { d.mascara = {}; }),
        con([&](auto& d) { d.mascara = B(16, 0xFF); d.mascara[0] = 0; }),  // an IPv6 mask
        con([&](auto& d) { d.direccion = mapeada(v4(10, 1, 2, 3)); d.mascara = mapeada(v4(255, 0, 0, 0)); }),
        con([&](auto& d) { d.direccion = v4(172, 16, 5, 9); d.mascara = mascara16(v4(255, 255, 240, 0)); }),
        buena,  // the same network twice stays twice
        con([&](auto& d) { d.direccion = v4(10, 77, 0, 2); d.mascara = v4(255, 255, 255, 255); }),
    };
    std::vector<std::string> esperado{"255.255.255.255", "192.168.1.255", "10.255.255.255",
                                      "172.16.15.255",   "192.168.1.255", "10.77.0.2"};
    EXPECT_EQ(destinosDe(lista), esperado);
    EXPECT_EQ(destinosDe({}), std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(destinosDe({con([&](auto& d) { d.direccion = v4(169, 254, 9, 9); })}),
              std::vector<std::string>{"255.255.255.255"});
}

TEST(Busqueda, DestinosDeEstaComputadoraEmpiezanPorLaDifusionLimitada) {
    auto d = destinosDeBusqueda();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0], "255.255.255.255");
}

TEST(Busqueda, RespuestaDeUnServidor) {
    struct {
        std::string datagrama, host, esperado;
    } casos[] = {
        {R"({"programa":"punto-de-venta","puerto":8080})", "10.0.0.5", "http://10.0.0.5:8080"},
        {" \n{\"PROGRAMA\":\"punto-de-venta\",\"Puerto\":80,\"otro\":[1]}\r\n", "10.0.0.5", "http://10.0.0.5:80"},
        {R"({"programa":"punto-de-venta","puerto":0})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":-8080})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":70000})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":"8080"})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":8080.5})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta"})", "10.0.0.5", ""},
        {R"({"programa":"Punto-de-venta","puerto":8080})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta ","puerto":8080})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":8080} y más)", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":8080}{})", "10.0.0.5", ""},
        {R"({"programa":"punto-de-venta","puerto":8080})", "", ""},
        {R"({"programa":"punto-de-venta","puerto":8080})", "fe80::1", "http://[fe80::1]:8080"},
        {"", "10.0.0.5", ""},
        {"punto-de-venta?", "10.0.0.5", ""},
        {"[]", "10.0.0.5", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(candidatoDeRespuesta(c.datagrama, c.host), c.esperado) << c.datagrama;
}

TEST(Salud, RecortarError) {
    Error razon = Error::nuevo("Conexión rehusada");
    Error red = Error::deRed("conectar a 127.0.0.1:9 (tcp)", razon);
    Error completo = errorf("GET http://127.0.0.1:9/salud: %w", red);
    EXPECT_EQ(recortarError(completo), "Conexión rehusada");
    EXPECT_EQ(recortarError(red), "Conexión rehusada");
    // Without a network-operation error, or with one that has no cause, the whole text stays.
    Error sinRed = errorf("GET http://x/salud: %w", Error::nuevo("demasiadas redirecciones"));
    EXPECT_EQ(recortarError(sinRed), "GET http://x/salud: demasiadas redirecciones");
    Error redSinCausa = errorf("GET http://x/salud: %w", Error::deRed("leer", Error()));
    EXPECT_EQ(recortarError(redSinCausa), "GET http://x/salud: leer");
    // The first network-operation error of the chain decides.
    Error doble = Error::deRed("afuera", Error::deRed("adentro", razon));
    EXPECT_EQ(recortarError(doble), "adentro: Conexión rehusada");
}
