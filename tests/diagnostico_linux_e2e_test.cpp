// --diagnostico of both executables. The report searches the network, so
// every run is inside the test's own network namespace, with the branch
// server simulated on a test host cabled to it.
#include <gtest/gtest.h>

#include <filesystem>

#include "actualizacion/actualizar.h"
#include "ayuda.h"
#include "red.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string simulador = PDV_BINARIOS "/simulador-sucursal";

struct Corrida {
    int estado = -1;
    std::string salida;
    // Matches a whole line, so "  nodo: n7" is not found in "  nodo: n70". The first line has no
    // line break before it and is tested separately; a last line without a line break at its end
    // would not match.
    [[nodiscard]] bool tiene(const std::string& linea) const {
        return salida.find("\n" + linea + "\n") != std::string::npos || salida.starts_with(linea + "\n");
    }
};

Corrida diagnosticar(const std::string& programa, std::vector<std::string> opciones, const std::string& casa) {
    std::vector<std::string> argv{programa, "--diagnostico"};
    argv.insert(argv.end(), opciones.begin(), opciones.end());
    // Both variables point into the test's folder, so the per-user files are looked up there and
    // not in the home of whoever runs the tests.
    prueba::ProcesoEnRed p(argv, 0, {"HOME=" + casa, "XDG_CACHE_HOME=" + casa + "/cache"});
    Corrida c;
    c.estado = p.terminar(c.salida, 60s);
    return c;
}

// Every file under a folder with its contents, to show that nothing changed.
std::map<std::string, std::string> contenido(const std::string& carpeta) {
    // Folders get an entry too, so even a new empty folder makes two snapshots differ. Times are
    // not recorded: rewriting a file with the same contents goes unnoticed.
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
        r[e.path().string()] = e.is_regular_file() ? prueba::leer(e.path().string()) : "(carpeta)";
    return r;
}

std::unique_ptr<prueba::ProcesoEnRed> sucursal(const prueba::Anfitrion& a, std::vector<std::string> opciones) {
    std::vector<std::string> argv{simulador, "--host", "0.0.0.0", "--puerto", "8080"};
    argv.insert(argv.end(), opciones.begin(), opciones.end());
    // The process id of the host selects where the simulator runs, while diagnosticar passes 0.
    // The caller has to hold the returned pointer for as long as it needs the server.
    auto p = std::make_unique<prueba::ProcesoEnRed>(argv, a.pid());
    // Reading the greeting first means the test goes on only once the simulator has started
    // talking. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(p->linea().starts_with("Simulador de la sucursal en")) << a.ip();
    return p;
}

}  // namespace

TEST(Diagnostico, ServidorRecordadoSanoYEncontradoEnLaRed) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion a("10.77.0.2/24");
    auto s = sucursal(a, {"--sucursal", "Centro", "--nodo", "n7", "--revision", "r42"});
    prueba::CarpetaTemporal t;
    fs::create_directories(t / "cache/PuntoDeVenta");
    std::string cliente = t / "cache/PuntoDeVenta/cliente.json";
    prueba::escribir(cliente, R"({"servidor":"10.77.0.2:8080"})");
    // Taken after all the files are in place, so any later difference comes from the program.
    auto antes = contenido(t.ruta());
    for (const std::string programa : {PDV_CORVEL, PDV_PUNTODEVENTA}) {
        Corrida c = diagnosticar(programa, {"--config", t / "corvel.json"}, t.ruta());
        EXPECT_EQ(c.estado, 0) << programa;
        for (const std::string& l : {
                 std::string("Diagnóstico del punto de venta, versión 0.3.1 (linux)"),
                 "Configuración: " + (t / "corvel.json") + " (no existe; se crearía con los valores por omisión)",
                 "Archivo del cliente del usuario: " + cliente + " (existe)",
                 "Servidor recordado: http://10.77.0.2:8080 (de " + cliente + ")",
                 std::string("Salud de http://10.77.0.2:8080: contesta bien"),
                 std::string("  sucursal: Centro"),
                 std::string("  nodo: n7"),
                 std::string("  revisión: r42"),
                 std::string("Destinos de la búsqueda: [255.255.255.255 10.77.0.255]"),
                 std::string("Búsqueda en la red: [http://10.77.0.2:8080]"),
             })
            EXPECT_TRUE(c.tiene(l)) << programa << " no dice «" << l << "»:\n" << c.salida;
        // It writes nothing: no configuration created, the client file untouched.
        EXPECT_EQ(contenido(t.ruta()), antes) << programa;
    }
}

TEST(Diagnostico, ServidorDadoQueNoSirveYArchivoDelPrograma) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion a("10.77.0.2/24");
    // The simulator answers with 503 and does not reply to searches, so the report must show a
    // server that is reachable but not ready, and an empty search result.
    auto s = sucursal(a, {"--estado", "503", "--sucursal", "Norte", "--busqueda", "0"});
    prueba::CarpetaTemporal t;
    // A copy of the program, so that its own client file can sit beside it.
    fs::create_directories(t / "programa");
    std::string copia = t / "programa/corvel";
    fs::copy_file(PDV_CORVEL, copia);
    std::string cliente = t / "programa/cliente.json";
    prueba::escribir(cliente, R"({"servidor":"http://10.77.0.2:8080/ventas"})");
    prueba::escribir(t / "programa/corvel.json", R"({"puerto":18000})");
    auto antes = contenido(t.ruta());
    // No --config is given, so the corvel.json beside the copy must be the one used, with its port
    // 18000. The ftp address is rejected and the health check falls back to the remembered server.
    Corrida c = diagnosticar(copia, {"--servidor", "ftp://x"}, t.ruta());
    // The exit status stays 0 even though the given address is useless and the server is not
    // ready: the findings are in the text.
    EXPECT_EQ(c.estado, 0);
    for (const std::string& l : {
             "Configuración: " + (t / "programa/corvel.json") + " (existe)",
             std::string("Servicio de impresión: http://127.0.0.1:18000"),
             std::string("Canal de actualizaciones: ") + pdv::canalPorOmision(),
             "Archivo del cliente del usuario: " + (t / "cache/PuntoDeVenta/cliente.json") + " (no existe)",
             "Servidor recordado: http://10.77.0.2:8080 (de " + cliente + ")",
             std::string("Servidor indicado con --servidor: «ftp://x» no es una dirección de internet ni de la red local"),
             std::string("Salud de http://10.77.0.2:8080: contesta, pero su base de datos no está lista"),
             std::string("  sucursal: Norte"),
             std::string("Búsqueda en la red: []"),
         })
        EXPECT_TRUE(c.tiene(l)) << "no dice «" << l << "»:\n" << c.salida;
    EXPECT_EQ(contenido(t.ruta()), antes);
}

TEST(Diagnostico, DireccionRechazadaConfiguracionRotaYSinServidorRecordado) {
    REQUIERE_RED_PROPIA();
    prueba::CarpetaTemporal t;
    // Text where a number belongs makes the configuration unreadable, yet the rest of the report
    // must still appear.
    prueba::escribir(t / "corvel.json", "{\"puerto\": \"no\"}");
    // A port with no listener, so the health check must report a refused connection.
    int libre = prueba::puertoLibre();
    std::string dir = "http://127.0.0.1:" + std::to_string(libre);
    auto antes = contenido(t.ruta());
    Corrida c = diagnosticar(PDV_PUNTODEVENTA,
                             {"--config", t / "corvel.json", "--prueba", t / "tickets", "--servidor",
                              " 127.0.0.1:" + std::to_string(libre) + " "},
                             t.ruta());
    EXPECT_EQ(c.estado, 0);
    // Searched as a fragment, not with tiene(), because the line goes on with the reader's own
    // error message.
    EXPECT_NE(c.salida.find("Configuración: " + (t / "corvel.json") + " (no se pudo leer: "), std::string::npos)
        << c.salida;
    for (const std::string& l : {
             std::string("  impresora: Archivo de prueba (archivo; estado: lista)"),
             std::string("Servidor recordado: ninguno"),
             "Servidor indicado con --servidor: " + dir,
             "Salud de " + dir + ": no contesta (conexión rechazada)",
             std::string("Destinos de la búsqueda: [255.255.255.255]"),
             std::string("Búsqueda en la red: []"),
         })
        EXPECT_TRUE(c.tiene(l)) << "no dice «" << l << "»:\n" << c.salida;
    // Neither the test folder nor the per-user folder is created.
    EXPECT_EQ(contenido(t.ruta()), antes);
}

TEST(Diagnostico, SinNingunServidor) {
    REQUIERE_RED_PROPIA();
    prueba::CarpetaTemporal t;
    // With no client file and no --servidor there is no address to check, and the report must say
    // so and still run the search.
    Corrida c = diagnosticar(PDV_CORVEL, {"--config", t / "corvel.json"}, t.ruta());
    EXPECT_EQ(c.estado, 0);
    EXPECT_TRUE(c.tiene("Salud del servidor: no hay servidor que revisar")) << c.salida;
    EXPECT_TRUE(c.tiene("Búsqueda en la red: []")) << c.salida;
    // Naming a missing configuration with --config must not create it.
    EXPECT_FALSE(fs::exists(t / "corvel.json"));
}
