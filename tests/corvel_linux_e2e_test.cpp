// The print service as pages and technicians meet it: the real corvel process
// on loopback, its banner, exit statuses, replies, headers and log lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <atomic>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "ayuda.h"
#include "escucha_llena_linux.h"
#include "impresion/config.h"
#include "proceso_linux.h"
#include "servicio/servidor.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using prueba::Proceso;
namespace asio = boost::asio;

namespace {

const std::string fechaRe = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string bannerEsperado(const std::string& creada, int puerto, const std::vector<std::string>& lineas) {
    std::string b = "Programa de impresión del punto de venta, versión 0.3.1\n";
    if (!creada.empty()) b += "Se creó la configuración inicial en " + creada + "\n";
    b += "Escuchando en http://127.0.0.1:" + std::to_string(puerto) + " (solo esta computadora)\n";
    b += std::string("Páginas autorizadas: [") + pdv::origenNube() + " " + pdv::origenNubeRespaldo() +
         " http://localhost:5180 http://127.0.0.1:5180]\n";
    for (const auto& l : lineas) b += "  impresora: " + l + "\n";
    b += "Deja esta ventana abierta mientras se usa la caja.\n";
    return b;
}

// A copy of the program in a folder of its own, so that its configuration
// file is created beside it.
struct Instalacion {
    prueba::CarpetaTemporal carpeta;
    std::string programa;
    explicit Instalacion(const char* origen = PDV_CORVEL) {
        programa = carpeta / fs::path(origen).filename().string();
        fs::copy_file(origen, programa);
    }
    std::string config() const { return carpeta / "corvel.json"; }
    void escribirConfig(const std::string& contenido) const { prueba::escribir(config(), contenido); }
};

std::string base64(const std::string& s) { return pdv::aBase64(s); }

std::string pedidoJson(const std::string& impresora, const std::string& datos) {
    return "{\"impresora\":\"" + impresora + "\",\"datos\":\"" + base64(datos) + "\"}";
}

prueba::RespuestaHttp imprimir(int puerto, const std::string& cuerpo,
                               std::map<std::string, std::string> encabezados = {}) {
    if (!encabezados.count("Content-Type")) encabezados["Content-Type"] = "application/json";
    return prueba::pedir(puerto, "POST", "/imprimir", encabezados, cuerpo);
}

// A service running with a test folder, for the reply tests.
class Servicio : public ::testing::Test {
protected:
    void SetUp() override {
        puerto = prueba::puertoLibre();
        inst.escribirConfig("{\"puerto\": " + std::to_string(puerto) +
                            ", \"impresoras_de_red\": [{\"nombre\": \"Apagada\", \"direccion\": \"127.0.0.1:" +
                            std::to_string(prueba::puertoLibre()) + "\"}]}");
        proceso = std::make_unique<Proceso>(inst.programa,
                                            std::vector<std::string>{"--prueba", inst.carpeta / "tickets"},
                                            inst.carpeta / "salida", inst.carpeta / "error");
        ASSERT_TRUE(proceso->esperarPuerto(puerto)) << proceso->error();
    }
    std::vector<std::string> tickets() const {
        if (!fs::exists(inst.carpeta / "tickets")) return {};
        return prueba::archivosEn(inst.carpeta / "tickets");
    }
    Instalacion inst;
    int puerto = 0;
    std::unique_ptr<Proceso> proceso;
};

}  // namespace

TEST(Arranque, PrimeraVezCreaLaConfiguracionYEscuchaEnElPuertoPorOmision) {
    Instalacion inst;
    // The default port may be taken on a developer's machine; then this case
    // cannot be tried as it is.
    if (prueba::pedir(17777, "GET", "/").estado != 0) GTEST_SKIP() << "17777 está ocupado";
    Proceso p(inst.programa, {}, inst.carpeta / "salida", inst.carpeta / "error");
    ASSERT_TRUE(p.esperarPuerto(17777)) << p.error();
    EXPECT_EQ(p.salida(), bannerEsperado(inst.config(), 17777, {}));
    EXPECT_TRUE(fs::exists(inst.config()));
    p.detener();

    Proceso segundo(inst.programa, {}, inst.carpeta / "salida2", inst.carpeta / "error2");
    ASSERT_TRUE(segundo.esperarPuerto(17777));
    EXPECT_EQ(segundo.salida(), bannerEsperado("", 17777, {}));
}

TEST(Arranque, SwitchesCambianPuertoYCarpetaDePrueba) {
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    inst.escribirConfig("{\"puerto\": 1, \"impresoras_de_red\": [{\"nombre\": \"Cocina\", \"direccion\": \"x:1\"}]}");
    Proceso p(inst.programa, {"-puerto", std::to_string(puerto), "--prueba=" + (inst.carpeta / "t")},
              inst.carpeta / "salida", inst.carpeta / "error");
    ASSERT_TRUE(p.esperarPuerto(puerto)) << p.error();
    EXPECT_EQ(p.salida(), bannerEsperado("", puerto, {"Cocina (red)", "Archivo de prueba (archivo)"}));
}

TEST(Arranque, SegundaCopiaEnElMismoPuerto) {
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    Proceso primero(inst.programa, {"--puerto=" + std::to_string(puerto)}, inst.carpeta / "s1",
                    inst.carpeta / "e1");
    ASSERT_TRUE(primero.esperarPuerto(puerto));
    Proceso segundo(inst.programa, {"--puerto=" + std::to_string(puerto)}, inst.carpeta / "s2",
                    inst.carpeta / "e2");
    EXPECT_EQ(segundo.esperar(), 1);
    EXPECT_EQ(segundo.salida(), bannerEsperado("", puerto, {}));
    EXPECT_TRUE(std::regex_match(
        segundo.error(),
        std::regex(fechaRe + "No se pudo iniciar: .*\\. ¿Ya hay otra copia del programa abierta\\?\n")))
        << segundo.error();
    EXPECT_TRUE(primero.vivo());
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado").estado, 200);
}

// The installer's swap: the new copy waits while the old one holds the port,
// says so, and takes the port as soon as it is let go; the start-up lines come
// only then. Given up at its bound, it says why and ends with status 1.
TEST(Arranque, EsperarPuertoLoTomaCuandoLaOtraCopiaLoSuelta) {
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    const std::string p = "--puerto=" + std::to_string(puerto);
    auto conPlazo = [&](int s) {
        return "Esperando a que se libere el puerto 127.0.0.1:" + std::to_string(puerto) + " (hasta " +
               std::to_string(s) + " s)\n";
    };
    auto viejo = std::make_unique<Proceso>(inst.programa, std::vector<std::string>{p}, inst.carpeta / "s1",
                                           inst.carpeta / "e1");
    ASSERT_TRUE(viejo->esperarPuerto(puerto)) << viejo->error();

    auto inicio = std::chrono::steady_clock::now();
    Proceso rendido(inst.programa, {p, "--esperar-puerto=1"}, inst.carpeta / "s2", inst.carpeta / "e2");
    EXPECT_EQ(rendido.esperar(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1s);
    EXPECT_EQ(rendido.salida(), conPlazo(1));
    EXPECT_TRUE(std::regex_match(rendido.error(),
                                 std::regex(fechaRe + "No se pudo iniciar: no se pudo escuchar en 127\\.0\\.0\\.1:" +
                                            std::to_string(puerto) +
                                            ": la dirección ya está en uso\\. Se esperó 1 s a que otra copia del "
                                            "programa soltara el puerto\\.\n")))
        << rendido.error();
    EXPECT_TRUE(viejo->vivo());

    Proceso nuevo(inst.programa, {p, "--esperar-puerto=30"}, inst.carpeta / "s3", inst.carpeta / "e3");
    auto fin = std::chrono::steady_clock::now() + 10s;
    while (nuevo.salida().empty() && nuevo.vivo() && std::chrono::steady_clock::now() < fin)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(nuevo.salida(), conPlazo(30)) << nuevo.error();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(nuevo.vivo()) << nuevo.error();
    EXPECT_TRUE(viejo->vivo());

    viejo.reset();  // SIGTERM, and waited for
    inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(nuevo.esperarPuerto(puerto, 5s)) << nuevo.error();
    std::cout << "el servicio nuevo contestó " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - inicio)
                                        .count()) +
                     " ms después de que terminó el viejo\n";
    EXPECT_EQ(nuevo.salida(), conPlazo(30) + bannerEsperado("", puerto, {}));
    EXPECT_EQ(nuevo.error(), "");
}

TEST(Arranque, EstadosDeSalida) {
    struct Caso {
        std::string nombre;
        std::vector<std::string> args;
        std::string config;  // empty: no file
        int estado;
        std::string error;  // a regular expression for standard error
        bool salidaVacia;
    } casos[] = {
        {"ayuda", {"-h"}, "", 0, "Uso de corvel:\n[\\s\\S]*-puerto número[\\s\\S]*", true},
        {"ayuda larga", {"--help"}, "", 0, "Uso de corvel:[\\s\\S]*", true},
        {"opción desconocida", {"--nada"}, "", 2, "opción desconocida: -nada\nUso de corvel:[\\s\\S]*", true},
        {"puerto no numérico", {"--puerto=abc"}, "", 2, "valor no válido[\\s\\S]*Uso de corvel:[\\s\\S]*", true},
        {"bandera con valor", {"--corvel=quizas"}, "", 2, "[\\s\\S]*Uso de corvel:[\\s\\S]*", true},
        {"configuración dañada", {}, "{\"puerto\": \"x\"}", 1,
         fechaRe + "No se pudo leer la configuración CONFIG: .*\n", true},
        {"configuración vacía", {}, " ", 1, fechaRe + "No se pudo leer la configuración CONFIG: .*\n", true},
        {"puerto fuera de rango", {"--puerto=70000"}, "{}", 1,
         fechaRe + "No se pudo iniciar: .*\\. ¿Ya hay otra copia del programa abierta\\?\n", false},
        // A port that can never be had is no reason to wait (the bound of esperar() is 10 s);
        // waiting, the start-up lines come only once the port is had.
        {"puerto fuera de rango con espera", {"--puerto=70000", "--esperar-puerto=30"}, "{}", 1,
         fechaRe + "No se pudo iniciar: .*\\. ¿Ya hay otra copia del programa abierta\\?\n", true},
        {"espera negativa", {"--esperar-puerto=-1"}, "", 2,
         "valor no válido -1 para -esperar-puerto: debe ser de 0 a 600 segundos\nUso de corvel:[\\s\\S]*", true},
    };
    for (auto& c : casos) {
        Instalacion inst;
        if (!c.config.empty()) inst.escribirConfig(c.config);
        Proceso p(inst.programa, c.args, inst.carpeta / "salida", inst.carpeta / "error");
        EXPECT_EQ(p.esperar(), c.estado) << c.nombre;
        std::string re = std::regex_replace(c.error, std::regex("CONFIG"), inst.config());
        EXPECT_TRUE(std::regex_match(p.error(), std::regex(re))) << c.nombre << ":\n" << p.error();
        EXPECT_EQ(p.salida().empty(), c.salidaVacia) << c.nombre << ":\n" << p.salida();
    }
}

TEST(Arranque, ConfigDeOtraRutaYActualizarNoLaLee) {
    Instalacion inst;
    prueba::escribir(inst.carpeta / "otra.json", "roto");
    Proceso p(inst.programa, {"--config", inst.carpeta / "otra.json"}, inst.carpeta / "s", inst.carpeta / "e");
    EXPECT_EQ(p.esperar(), 1);
    EXPECT_NE(p.error().find("No se pudo leer la configuración " + (inst.carpeta / "otra.json") + ": "),
              std::string::npos);

    // The update run neither reads nor creates the configuration.
    inst.escribirConfig("roto");
    Proceso a(inst.programa, {"--actualizar", "--canal=http://127.0.0.1:" + std::to_string(prueba::puertoLibre())},
              inst.carpeta / "s2", inst.carpeta / "e2");
    a.esperar(60s);
    EXPECT_EQ(a.error().find("configuración"), std::string::npos) << a.error();
    EXPECT_EQ(prueba::leer(inst.config()), "roto");
}

TEST(Arranque, SaberDeLaVentanaYForzarElServicio) {
    Instalacion inst(PDV_PUNTODEVENTA);
    int puerto = prueba::puertoLibre();
    Proceso p(inst.programa, {"--corvel", "--puerto", std::to_string(puerto)}, inst.carpeta / "s",
              inst.carpeta / "e");
    ASSERT_TRUE(p.esperarPuerto(puerto)) << p.error();
    EXPECT_NE(p.salida().find("Escuchando en http://127.0.0.1:" + std::to_string(puerto)), std::string::npos);
}

TEST_F(Servicio, EstadoYRaiz) {
    auto e = prueba::pedir(puerto, "GET", "/estado");
    EXPECT_EQ(e.estado, 200);
    EXPECT_EQ(e.encabezado("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(e.cuerpo,
              "{\"programa\":\"corvel-impresion\",\"version\":\"0.3.1\",\"sistema\":\"linux\",\"impresoras\":["
              "{\"nombre\":\"Apagada\",\"tipo\":\"red\",\"predeterminada\":false,\"estado\":\"desconocido\","
              "\"poco_papel\":false},"
              "{\"nombre\":\"Archivo de prueba\",\"tipo\":\"archivo\",\"predeterminada\":false,\"estado\":\"lista\","
              "\"poco_papel\":false}]}\n")
        << "(with no system printers on this machine)";
    EXPECT_FALSE(e.tiene("access-control-allow-origin"));

    auto raiz = prueba::pedir(puerto, "GET", "/");
    EXPECT_EQ(raiz.estado, 200);
    EXPECT_EQ(raiz.encabezado("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(raiz.cuerpo, "El programa de impresión del punto de venta está funcionando (versión 0.3.1).\n");

    auto head = prueba::pedir(puerto, "HEAD", "/");
    EXPECT_EQ(head.estado, 200);
    EXPECT_EQ(head.encabezado("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(head.encabezado("content-length"), std::to_string(raiz.cuerpo.size()));
    EXPECT_EQ(head.cuerpo, "");

    EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado?x=1").estado, 200);
}

TEST_F(Servicio, RutasDelEnrutador) {
    struct Caso {
        std::string metodo, ruta;
        int estado;
        std::string cuerpo, allow;
    } casos[] = {
        {"GET", "/estado/", 404, "404 page not found\n", ""},
        {"GET", "/favicon.ico", 404, "404 page not found\n", ""},
        {"GET", "/Estado", 404, "404 page not found\n", ""},
        {"GET", "/imprimir", 405, "Method Not Allowed\n", "POST"},
        {"DELETE", "/estado", 405, "Method Not Allowed\n", "GET, HEAD"},
        {"PUT", "/", 405, "Method Not Allowed\n", "GET, HEAD"},
    };
    for (const auto& c : casos) {
        auto r = prueba::pedir(puerto, c.metodo, c.ruta);
        EXPECT_EQ(r.estado, c.estado) << c.metodo << " " << c.ruta;
        EXPECT_EQ(r.cuerpo, c.cuerpo) << c.metodo << " " << c.ruta;
        EXPECT_EQ(r.encabezado("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.encabezado("allow"), c.allow) << c.metodo << " " << c.ruta;
    }
    auto post = imprimir(puerto, "{}", {{"Content-Type", "application/json"}});
    auto otra = prueba::pedir(puerto, "POST", "/otra", {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(otra.estado, 404);
    auto estado = prueba::pedir(puerto, "POST", "/estado", {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(estado.estado, 405);
    EXPECT_EQ(estado.encabezado("allow"), "GET, HEAD");
}

TEST_F(Servicio, PedidosDeImpresion) {
    const std::string danado = "El pedido de impresión viene vacío o dañado.";
    const std::string noSeEntiende = "El pedido de impresión no se entiende.";
    struct Caso {
        std::string nombre, cuerpo;
        int estado;
        std::string mensaje;
    } casos[] = {
        {"sin impresora", "{\"datos\":\"SG9sYQ==\"}", 404,
         "La impresora «» ya no está en esta computadora. Elige otra en la configuración."},
        {"nombre en minúsculas", pedidoJson("archivo de prueba", "x"), 404,
         "La impresora «archivo de prueba» ya no está en esta computadora. Elige otra en la configuración."},
        {"datos vacíos", "{\"impresora\":\"Archivo de prueba\",\"datos\":\"\"}", 400, danado},
        {"datos sin Base64", "{\"impresora\":\"Archivo de prueba\",\"datos\":\"no es base64!\"}", 400, danado},
        {"datos URL-safe", "{\"impresora\":\"Archivo de prueba\",\"datos\":\"_w==\"}", 400, danado},
        {"null", "null", 400, danado},
        {"lista", "[]", 400, noSeEntiende},
        {"no JSON", "impresora=x", 400, noSeEntiende},
        {"texto después", pedidoJson("Archivo de prueba", "x") + "x", 400, noSeEntiende},
        {"tipo equivocado", "{\"impresora\":1,\"datos\":\"eA==\"}", 400, noSeEntiende},
        {"impresora apagada", pedidoJson("Apagada", "x"), 502, ""},
    };
    for (const auto& c : casos) {
        auto r = imprimir(puerto, c.cuerpo);
        EXPECT_EQ(r.estado, c.estado) << c.nombre;
        EXPECT_EQ(r.encabezado("content-type"), "application/json; charset=utf-8") << c.nombre;
        std::string m = c.mensaje;
        if (c.estado == 502) {
            std::string dir = r.cuerpo.substr(r.cuerpo.find("responde en ") + 12);
            dir = dir.substr(0, dir.find(';'));
            m = "No se pudo imprimir: la impresora no responde en " + dir +
                "; revisa que esté encendida y conectada a la red";
        }
        EXPECT_EQ(r.cuerpo, "{\"mensaje\":\"" + m + "\"}\n") << c.nombre;
    }
    EXPECT_TRUE(tickets().empty());
    std::string log = proceso->error();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(fechaRe + "No se imprimió en \"Apagada\": la impresora no responde en 127\\.0\\.0\\.1:\\d+; "
                                  "revisa que esté encendida y conectada a la red\n")))
        << log;
    EXPECT_EQ(log.find("archivo de prueba"), std::string::npos) << "a not-found reply logs nothing";
}

TEST_F(Servicio, TicketExactoEnLaCarpetaDePrueba) {
    std::string ticket = prueba::ticketDePrueba();
    auto r = imprimir(puerto, "{\"Impresora\":\"Archivo de prueba\",\"DATOS\":\"" + base64(ticket) + "\"}");
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.cuerpo, "{\"ok\":true}\n");
    auto t = tickets();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(std::regex_match(t[0], std::regex(R"(\d{8}-\d{6}\.\d{3}\.bin)"))) << t[0];
    EXPECT_EQ(prueba::leer((inst.carpeta / "tickets") + "/" + t[0]), ticket);
    EXPECT_TRUE(std::regex_search(proceso->error(),
                                  std::regex(fechaRe + "Impreso en \"Archivo de prueba\" \\(" +
                                             std::to_string(ticket.size()) + " bytes\\)\n")));

    // Base64 split over lines, as some encoders write it.
    std::string b = base64(ticket);
    b.insert(76, "\\r\\n");
    EXPECT_EQ(imprimir(puerto, "{\"impresora\":\"Archivo de prueba\",\"datos\":\"" + b + "\"}").estado, 200);
    t = tickets();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(prueba::leer((inst.carpeta / "tickets") + "/" + t[1]), ticket);
}

TEST_F(Servicio, LimiteDelCuerpo) {
    // 1,048,576 bytes of valid JSON pass; one more byte does not.
    std::string ticket(786000, '\x1b');
    std::string cuerpo = pedidoJson("Archivo de prueba", ticket);
    cuerpo.insert(1, std::string(1048576 - cuerpo.size(), ' '));
    ASSERT_EQ(cuerpo.size(), 1048576u);
    auto bien = imprimir(puerto, cuerpo);
    EXPECT_EQ(bien.estado, 200) << bien.cuerpo;
    cuerpo.insert(1, " ");
    auto mal = imprimir(puerto, cuerpo);
    EXPECT_EQ(mal.estado, 400);
    EXPECT_EQ(mal.cuerpo, "{\"mensaje\":\"El pedido de impresión no se entiende.\"}\n");
    EXPECT_EQ(tickets().size(), 1u);
}

TEST_F(Servicio, CabeceraExpectYConexionPersistente) {
    std::string cuerpo = pedidoJson("Archivo de prueba", std::string(5000, 'a'));
    std::string crudo = "POST /imprimir HTTP/1.1\r\nHost: localhost:" + std::to_string(puerto) +
                        "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                        std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    // Two requests on one connection: the first asks to continue.
    std::string dos = crudo + "GET /estado HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
                      "\r\nConnection: close\r\n\r\n";
    auto r = prueba::pedirCrudo(puerto, dos);
    EXPECT_EQ(r.estado, 100);
    EXPECT_NE(r.cuerpo.find("{\"ok\":true}\n"), std::string::npos);
    EXPECT_NE(r.cuerpo.find("\"programa\":\"corvel-impresion\""), std::string::npos);
}

TEST_F(Servicio, PaginasAutorizadas) {
    const std::string noAutorizada =
        "{\"mensaje\":\"Esta página no está autorizada para imprimir en esta computadora.\"}\n";
    const std::string comoJson = "{\"mensaje\":\"El pedido debe venir como JSON.\"}\n";
    struct Caso {
        std::string nombre, metodo, ruta;
        std::map<std::string, std::string> encabezados;
        int estado;
        bool cors;
        std::string cuerpo;  // empty: not checked
    } casos[] = {
        {"origen permitido", "GET", "/estado", {{"Origin", "http://localhost:5180"}}, 200, true, ""},
        {"origen de la nube", "GET", "/estado", {{"Origin", pdv::origenNube()}}, 200, true, ""},
        {"otro puerto", "GET", "/estado", {{"Origin", "http://localhost:5181"}}, 403, false, noAutorizada},
        {"barra final", "GET", "/estado", {{"Origin", "http://localhost:5180/"}}, 403, false, noAutorizada},
        {"mayúsculas", "GET", "/estado", {{"Origin", "http://LOCALHOST:5180"}}, 403, false, noAutorizada},
        {"origen null", "GET", "/", {{"Origin", "null"}}, 403, false, noAutorizada},
        {"preflight", "OPTIONS", "/imprimir",
         {{"Origin", "http://127.0.0.1:5180"}, {"Access-Control-Request-Method", "DELETE"}}, 204, true, ""},
        {"preflight a cualquier ruta", "OPTIONS", "/nada", {{"Origin", "http://localhost:5180"}}, 204, true, ""},
        {"preflight rechazado", "OPTIONS", "/imprimir", {{"Origin", "http://otro.example"}}, 403, false,
         noAutorizada},
        {"OPTIONS sin origen", "OPTIONS", "/estado", {}, 204, false, ""},
        {"JSON con charset", "POST", "/imprimir",
         {{"Origin", "http://localhost:5180"}, {"Content-Type", "application/json; charset=utf-8"}}, 415, true,
         comoJson},
        {"texto plano", "POST", "/imprimir",
         {{"Origin", "http://localhost:5180"}, {"Content-Type", "text/plain;charset=UTF-8"}}, 415, true, comoJson},
        {"JSON en mayúsculas", "POST", "/imprimir", {{"Content-Type", "Application/JSON"}}, 415, false, comoJson},
        {"sin tipo", "POST", "/imprimir", {}, 415, false, comoJson},
        {"POST a otra ruta", "POST", "/nada",
         {{"Origin", "http://localhost:5180"}, {"Content-Type", "application/json"}}, 404, true,
         "404 page not found\n"},
        {"otro nombre de equipo", "GET", "/estado", {{"Host", "evil.example:PUERTO"}}, 403, false, noAutorizada},
        {"nombre sin puerto", "GET", "/estado", {{"Host", "127.0.0.1"}}, 403, false, noAutorizada},
        {"localhost sin puerto", "GET", "/estado", {{"Host", "localhost"}}, 403, false, noAutorizada},
        {"otro puerto en Host", "GET", "/estado", {{"Host", "localhost:1"}}, 403, false, noAutorizada},
        {"localhost", "GET", "/estado", {{"Host", "localhost:PUERTO"}}, 200, false, ""},
    };
    for (auto& c : casos) {
        for (auto& [n, v] : c.encabezados) v = std::regex_replace(v, std::regex("PUERTO"), std::to_string(puerto));
        auto r = prueba::pedir(puerto, c.metodo, c.ruta, c.encabezados, c.metodo == "POST" ? "{}" : "");
        EXPECT_EQ(r.estado, c.estado) << c.nombre;
        if (!c.cuerpo.empty()) {
            EXPECT_EQ(r.cuerpo, c.cuerpo) << c.nombre;
        }
        if (c.estado == 204) {
            EXPECT_EQ(r.cuerpo, "") << c.nombre;
            EXPECT_FALSE(r.tiene("content-length")) << c.nombre;
        }
        if (c.cors) {
            EXPECT_EQ(r.encabezado("access-control-allow-origin"), c.encabezados["Origin"]) << c.nombre;
            EXPECT_EQ(r.encabezado("vary"), "Origin") << c.nombre;
            EXPECT_EQ(r.encabezado("access-control-allow-methods"), "GET, POST, OPTIONS") << c.nombre;
            EXPECT_EQ(r.encabezado("access-control-allow-headers"), "Content-Type") << c.nombre;
            EXPECT_EQ(r.encabezado("access-control-allow-private-network"), "true") << c.nombre;
            EXPECT_EQ(r.encabezado("access-control-max-age"), "600") << c.nombre;
        } else {
            for (const auto& [n, v] : r.encabezados) EXPECT_NE(n.rfind("access-control-", 0), 0u) << c.nombre;
        }
    }
    std::string log = proceso->error();
    EXPECT_TRUE(std::regex_search(log, std::regex(fechaRe + "Rechazado: la página http://localhost:5181 no está autorizada\n")));
    EXPECT_TRUE(std::regex_search(log, std::regex(fechaRe + "Rechazado: la página null no está autorizada\n")));
    EXPECT_TRUE(std::regex_search(log, std::regex(fechaRe + "Rechazado: .*\"evil\\.example:\\d+\".*\n"))) << log;
}

// RFC 9112, section 3.2: a second Host line gets 400, and nothing is printed.
TEST_F(Servicio, DosHostSon400YNoImprimen) {
    std::string cuerpo = pedidoJson("Archivo de prueba", "hola");
    std::string host = "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
    for (const std::string& segundo : {host, std::string("Host: evil.example\r\n"), std::string("host: \r\n")}) {
        auto r = prueba::pedirCrudo(puerto, "POST /imprimir HTTP/1.1\r\n" + host + segundo +
                                                "Content-Type: application/json\r\nContent-Length: " +
                                                std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo);
        EXPECT_EQ(r.estado, 400) << segundo;
        auto e = prueba::pedirCrudo(puerto, "GET /estado HTTP/1.1\r\n" + host + segundo + "\r\n");
        EXPECT_EQ(e.estado, 400) << segundo;
    }
    EXPECT_TRUE(tickets().empty());
    EXPECT_EQ(imprimir(puerto, cuerpo).estado, 200);
    EXPECT_EQ(tickets().size(), 1u);
}

TEST(ServicioSinOrigenes, ListaVaciaRechazaTodoLoQueTraeOrigen) {
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    inst.escribirConfig("{\"puerto\": " + std::to_string(puerto) + ", \"origenes\": []}");
    Proceso p(inst.programa, {}, inst.carpeta / "s", inst.carpeta / "e");
    ASSERT_TRUE(p.esperarPuerto(puerto));
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado", {{"Origin", "http://localhost:5180"}}).estado, 403);
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado").estado, 200);
    EXPECT_NE(p.salida().find("Páginas autorizadas: []\n"), std::string::npos);
}

TEST(ServicioImpresion, ElCerrojoOrdenaLosTicketsPeroNoDetieneElEstado) {
    prueba::EscuchaLlena colgado;
    prueba::Receptor receptor;
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    inst.escribirConfig("{\"puerto\": " + std::to_string(puerto) +
                        ", \"impresoras_de_red\": [{\"nombre\": \"Lenta\", \"direccion\": \"127.0.0.1:" +
                        std::to_string(colgado.puerto()) + "\"}, {\"nombre\": \"Cocina\", \"direccion\": \"127.0.0.1:" +
                        std::to_string(receptor.puerto()) + "\"}]}");
    Proceso p(inst.programa, {}, inst.carpeta / "s", inst.carpeta / "e");
    ASSERT_TRUE(p.esperarPuerto(puerto));

    auto inicio = std::chrono::steady_clock::now();
    auto segundos = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count(); };
    auto lenta = std::async(std::launch::async, [&] {
        auto r = imprimir(puerto, pedidoJson("Lenta", "uno"));
        return std::make_pair(r, segundos());
    });
    std::this_thread::sleep_for(300ms);
    auto cocina = std::async(std::launch::async, [&] {
        auto r = imprimir(puerto, pedidoJson("Cocina", prueba::ticketDePrueba()));
        return std::make_pair(r, segundos());
    });
    std::this_thread::sleep_for(300ms);
    auto estado = prueba::pedir(puerto, "GET", "/estado");
    double tEstado = segundos();
    EXPECT_EQ(estado.estado, 200);
    EXPECT_LT(tEstado, 1.5) << "the status must not wait for the print lock";

    auto [rLenta, tLenta] = lenta.get();
    auto [rCocina, tCocina] = cocina.get();
    EXPECT_EQ(rLenta.estado, 502);
    EXPECT_NE(rLenta.cuerpo.find("la impresora no responde en 127.0.0.1:"), std::string::npos);
    EXPECT_GE(tLenta, 3.8);
    EXPECT_LT(tLenta, 6.0) << "connecting is limited to 4 seconds";
    EXPECT_EQ(rCocina.estado, 200);
    EXPECT_GE(tCocina, tLenta - 0.05) << "the second ticket waits for the first";
    ASSERT_TRUE(receptor.esperar(1));
    EXPECT_EQ(receptor.conexiones()[0], prueba::ticketDePrueba());
}

namespace {

// One request on a new connection, given up after `plazo`: the status (0
// when there was no whole reply) and the seconds it took.
std::pair<int, double> pedirConPlazo(int puerto, const std::string& crudo, std::chrono::milliseconds plazo) {
    auto inicio = std::chrono::steady_clock::now();
    auto segundos = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count(); };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval t{static_cast<time_t>(plazo.count() / 1000), static_cast<suseconds_t>(plazo.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string leido;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, crudo.data(), crudo.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(crudo.size())) {
        char buf[8192];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            leido.append(buf, static_cast<std::size_t>(n));
            auto fin = leido.find("\r\n\r\n");
            if (fin == std::string::npos) continue;
            auto cl = leido.find("Content-Length: ");
            if (cl != std::string::npos && cl < fin &&
                leido.size() >= fin + 4 + std::stoul(leido.substr(cl + 16)))
                break;
        }
    }
    close(fd);
    int estado = leido.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(leido.c_str() + 9) : 0;
    return {estado, segundos()};
}

}  // namespace

// A printer list that does not come (a CUPS that takes the question and
// never answers) makes only the status replies wait: new connections, idle
// ones and preflights are answered at once.
TEST(ServicioImpresion, UnCatalogoLentoNoDetieneConexionesNuevas) {
    prueba::Receptor cups(false);
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    inst.escribirConfig("{\"puerto\": " + std::to_string(puerto) + "}");
    Proceso p(inst.programa, {"--prueba", inst.carpeta / "tickets"}, inst.carpeta / "s", inst.carpeta / "e",
              {"CUPS_SERVER=127.0.0.1:" + std::to_string(cups.puerto())});
    // The banner lists the printers too.
    ASSERT_TRUE(p.esperarPuerto(puerto, 60s)) << p.error();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";

    // A kept-alive connection, idle while the lists are asked for.
    asio::io_context io;
    asio::ip::tcp::socket vieja(io);
    vieja.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(puerto)});
    const std::string raiz = "GET / HTTP/1.1\r\n" + host + "\r\n";
    auto leerUna = [&] {
        std::string leido;
        char buf[4096];
        while (leido.find("funcionando") == std::string::npos) leido.append(buf, vieja.read_some(asio::buffer(buf)));
        return leido;
    };
    asio::write(vieja, asio::buffer(raiz));
    leerUna();

    std::vector<std::future<std::pair<int, double>>> estados;
    for (int i = 0; i < 8; ++i)
        estados.push_back(std::async(std::launch::async, [&] {
            return pedirConPlazo(puerto, "GET /estado HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 30s);
        }));
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 8; ++i) {
        auto [estado, t] = pedirConPlazo(puerto, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 10s);
        EXPECT_EQ(estado, 200);
        EXPECT_LT(t, 0.5) << "a new connection's GET /";
    }
    auto [estado, t] = pedirConPlazo(puerto,
                                     "OPTIONS /imprimir HTTP/1.1\r\n" + host +
                                         "Origin: http://localhost:5180\r\nConnection: close\r\n\r\n",
                                     10s);
    EXPECT_EQ(estado, 204);
    EXPECT_LT(t, 0.5) << "a preflight";
    auto inicio = std::chrono::steady_clock::now();
    asio::write(vieja, asio::buffer(raiz));
    leerUna();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 500ms) << "an idle connection's GET /";

    for (auto& f : estados) {
        auto [e, s] = f.get();
        EXPECT_EQ(e, 200);
        EXPECT_GT(s, 1.5) << "the list really was slow";
    }
}

// Idle connections cannot shut anyone out: 300 of them (more than the 256
// places) that send nothing, trickle a header, or stay open after a reply,
// and open again as soon as they are closed. Meanwhile a new client's
// GET /estado and its prints are answered within a second every time.
TEST(ServicioImpresion, ConexionesOciosasNoDejanFueraANadie) {
    Instalacion inst;
    int puerto = prueba::puertoLibre();
    inst.escribirConfig("{\"puerto\": " + std::to_string(puerto) + "}");
    Proceso p(inst.programa, {"--prueba", inst.carpeta / "tickets"}, inst.carpeta / "s", inst.carpeta / "e");
    ASSERT_TRUE(p.esperarPuerto(puerto)) << p.error();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
    const auto duracion = 40s;

    enum Tipo { callada, goteo, ociosa };
    struct Atacante {
        Tipo tipo = callada;
        int fd = -1;
        bool pidio = false;
        std::size_t goteado = 0;
        std::chrono::steady_clock::time_point proximo;
    };
    std::vector<Atacante> atacantes;
    for (int i = 0; i < 300; ++i) {
        Atacante a;
        a.tipo = static_cast<Tipo>(i % 3);
        atacantes.push_back(a);
    }
    int cerradas[3] = {0, 0, 0};
    std::atomic<bool> fin{false};
    const std::string pedidoRaiz = "GET / HTTP/1.1\r\n" + host + "\r\n";
    const std::string goteoTexto = "GET / HTTP/1.1\r\n" + host + "X-Goteo: ";

    auto abrir = [&](Atacante& a) {
        a.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_port = htons(static_cast<std::uint16_t>(puerto));
        d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(a.fd, reinterpret_cast<sockaddr*>(&d), sizeof d);
        a.pidio = false;
        a.goteado = 0;
        a.proximo = std::chrono::steady_clock::now();
    };
    std::thread hilo([&] {
        for (auto& a : atacantes) abrir(a);
        char buf[4096];
        while (!fin) {
            auto ahora = std::chrono::steady_clock::now();
            for (auto& a : atacantes) {
                if (a.tipo == ociosa && !a.pidio &&
                    send(a.fd, pedidoRaiz.data(), pedidoRaiz.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(pedidoRaiz.size()))
                    a.pidio = true;
                if (a.tipo == goteo && ahora >= a.proximo) {
                    char b = a.goteado < goteoTexto.size() ? goteoTexto[a.goteado] : 'a';
                    if (send(a.fd, &b, 1, MSG_NOSIGNAL) == 1) ++a.goteado;
                    a.proximo = ahora + 2s;
                }
                ssize_t n = recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
                    close(a.fd);
                    ++cerradas[a.tipo];
                    abrir(a);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        for (auto& a : atacantes) close(a.fd);
    });

    std::this_thread::sleep_for(1s);
    auto inicio = std::chrono::steady_clock::now();
    int pedidos = 0, lentos = 0, impresos = 0;
    double peor = 0;
    const std::string cuerpo = pedidoJson("Archivo de prueba", "hola");
    while (std::chrono::steady_clock::now() - inicio < duracion) {
        auto [estado, t] =
            pedirConPlazo(puerto, "GET /estado HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 10s);
        EXPECT_EQ(estado, 200) << "after " << pedidos << " requests";
        ++pedidos;
        peor = std::max(peor, t);
        // A sanitizer build on a loaded machine is given more than a second.
        const double unSegundo = 1.0 * prueba::lentitudDeLaCompilacion;
        if (t >= unSegundo) ++lentos;
        if (pedidos % 5 == 0) {
            auto [e, ti] = pedirConPlazo(puerto,
                                         "POST /imprimir HTTP/1.1\r\n" + host +
                                             "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo,
                                         10s);
            EXPECT_EQ(e, 200);
            if (e == 200) ++impresos;
            peor = std::max(peor, ti);
            if (ti >= unSegundo) ++lentos;
        }
        std::this_thread::sleep_for(400ms);
    }
    fin = true;
    hilo.join();
    EXPECT_EQ(lentos, 0) << "the slowest took " << peor << " s";
    EXPECT_GT(pedidos, 50);
    EXPECT_EQ(prueba::archivosEn(inst.carpeta / "tickets").size(), static_cast<std::size_t>(impresos));
    // Every kind was closed, more than once each on average.
    for (int t : {callada, goteo, ociosa}) EXPECT_GT(cerradas[t], 100) << "kind " << t;
    std::cout << pedidos << " GET /estado and " << impresos << " prints, the slowest " << peor
              << " s; attackers closed: " << cerradas[0] << " silent, " << cerradas[1] << " trickling, "
              << cerradas[2] << " kept alive\n";
}
