// The real program's update run (a build that trusts the tests' key) against
// a channel on loopback, with a test installer that records how it started.
// Runs the same on Linux and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "actualizacion/firma.h"
#include "ayuda.h"
#include "canal_de_prueba.h"
#include "procesos.h"
#include "servicio/servidor.h"
#include "servidor_crudo.h"

using namespace std::chrono_literals;
using prueba::CanalDePrueba;
using prueba::CarpetaTemporal;
namespace fs = std::filesystem;

namespace {

const std::string archivo = "InstalarPuntoDeVenta-0.4.0.exe";
const std::string instalando = "Instalando la versión 0.4.0 del programa de la caja (antes 0.3.1).\n";
const std::string firmaMala =
    "No se pudo actualizar el programa de la caja: la firma de la actualización no es válida: no se instala\n";

std::string deLaCompilacion(const char* ruta) { return prueba::rutaNativa(ruta); }

std::string clavePrivadaDePrueba() {
    auto k = pdv::deBase64(prueba::leer(deLaCompilacion(PDV_CLAVES_DE_PRUEBA "/clave-privada")).substr(0, 88));
    return k ? *k : std::string();
}

// A program folder holding a copy of the test build, so that its downloads
// folder is this test's own.
struct Caja {
    CarpetaTemporal carpeta;
    std::string programa;
    Caja() {
        fs::path origen = deLaCompilacion(PDV_PUNTODEVENTA_PRUEBA);
        programa = carpeta / origen.filename().string();
        fs::copy_file(origen, programa);
        // A configuration that cannot be read: the update run does not read it.
        prueba::escribir(carpeta / "corvel.json", "{esto no es JSON");
    }
    std::string descargas() const { return carpeta / "actualizaciones"; }
    prueba::Salida actualizar(const std::string& canal, bool soloRevisar = false) const {
        std::vector<std::string> a{programa, "--actualizar", "--canal", canal};
        if (soloRevisar) a.push_back("--solo-revisar");
        return prueba::correrPrograma(a);
    }
    // What the test installer wrote, once it has; empty when it never does.
    std::string registroDelInstalador(std::chrono::seconds espera = 30s) const {
        auto r = fs::path(descargas()) / "instalador-argumentos.log";
        for (auto fin = std::chrono::steady_clock::now() + espera; std::chrono::steady_clock::now() < fin;
             std::this_thread::sleep_for(100ms))
            if (fs::exists(r)) return prueba::leer(r.string());
        return {};
    }
};

std::string instaladorDePrueba() { return prueba::leer(deLaCompilacion(PDV_INSTALADOR_DE_PRUEBA)); }

}  // namespace

TEST(ActualizarPrograma, BajaVerificaYArrancaElInstaladorConBarraS) {
    std::string privada = clavePrivadaDePrueba();
    ASSERT_EQ(privada.size(), 64u);
    CanalDePrueba canal;
    canal.publicar(privada, archivo, instaladorDePrueba(), "0.4.0");
    Caja caja;
    auto s = caja.actualizar(canal.base() + "/");
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida, instalando);

    std::string registro = caja.registroDelInstalador();
    ASSERT_FALSE(registro.empty()) << "the installer never ran";
    // Exactly one argument, "/S", and none of the run's console or terminal.
#ifdef _WIN32
    EXPECT_EQ(registro, "argumento=/S\nentrada=nulo\nsalida=nulo\nerror=nulo\n");
#else
    std::smatch m;
    ASSERT_TRUE(std::regex_match(registro, m,
                                 std::regex("argumento=/S\nsesion=(\\d+)\nentrada=/dev/null\nsalida=/dev/null\n"
                                            "error=/dev/null\n")))
        << registro;
    // A session of its own, not the one of this test and of the run it started.
    EXPECT_NE(std::stol(m[1].str()), static_cast<long>(getsid(0)));
#endif

    std::string log = prueba::leer(caja.descargas() + "/actualizar-caja.log");
    EXPECT_TRUE(std::regex_match(log, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Instalando la versión 0\\.4\\.0 "
                                                 "del programa de la caja \\(antes 0\\.3\\.1\\)\\.\n")))
        << log;
    EXPECT_EQ(prueba::leer(caja.descargas() + "/" + archivo), instaladorDePrueba());
}

TEST(ActualizarPrograma, FirmaDeOtraClaveSoloRevisarYAlDia) {
    std::string privada = clavePrivadaDePrueba();
    Caja caja;

    CanalDePrueba ajeno;
    ajeno.publicar(pdv::nuevoParDeClaves().privada, archivo, instaladorDePrueba(), "0.4.0");
    auto s = caja.actualizar(ajeno.base());
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.salida, firmaMala);
    EXPECT_FALSE(ajeno.pidio("/" + archivo));

    CanalDePrueba canal;
    canal.publicar(privada, archivo, instaladorDePrueba(), "0.4.0");
    s = caja.actualizar(canal.base(), true);
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.salida, "Hay una versión nueva del programa de la caja: 0.4.0 (aquí está la 0.3.1).\n");
    EXPECT_FALSE(canal.pidio("/" + archivo));

    canal.publicar(privada, archivo, instaladorDePrueba(), "0.3.1");
    s = caja.actualizar(canal.base());
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.salida, "Al día: el programa de la caja ya es la versión 0.3.1.\n");

    // Nothing was installed, and every run left its line.
    EXPECT_EQ(prueba::archivosEn(caja.descargas()), std::vector<std::string>{"actualizar-caja.log"});
    std::string log = prueba::leer(caja.descargas() + "/actualizar-caja.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST(ActualizarPrograma, LoQuePublicaFirmarVersionSeInstala) {
    const std::string firmar = deLaCompilacion(PDV_FIRMAR_VERSION);
    const std::string claves = deLaCompilacion(PDV_CLAVES_DE_PRUEBA);
    CarpetaTemporal origen;
    prueba::escribir(origen / archivo, instaladorDePrueba());
    CanalDePrueba canal;

    auto p = prueba::correrPrograma({firmar, "publicar", origen / archivo, "2025.1", "0.4.0",
                                     claves + "/clave-privada", canal.carpeta()});
    ASSERT_EQ(p.codigo, 0) << p.error;
    EXPECT_EQ(prueba::archivosEn(canal.carpeta()),
              (std::vector<std::string>{archivo, "version.json", "version.json.firma"}));
    auto r = prueba::correrPrograma({firmar, "revisar", canal.carpeta(), claves + "/clave-publica.txt"});
    EXPECT_EQ(r.codigo, 0) << r.error;

    Caja caja;
    auto s = caja.actualizar(canal.base());
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida, instalando);
    EXPECT_NE(caja.registroDelInstalador().find("argumento=/S\n"), std::string::npos);

    // One byte changed after publishing, and neither the tool nor the program accepts it.
    std::string m = prueba::leer(canal.carpeta() + "/version.json");
    auto pos = m.find("2025.1");
    ASSERT_NE(pos, std::string::npos);
    m[pos + 5] = '2';
    prueba::escribir(canal.carpeta() + "/version.json", m);
    r = prueba::correrPrograma({firmar, "revisar", canal.carpeta(), claves + "/clave-publica.txt"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_NE(r.error.find("la firma de la actualización no es válida"), std::string::npos) << r.error;
    Caja otra;
    s = otra.actualizar(canal.base());
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.salida, firmaMala);
}

// What a release build runs: the public half of the publisher's key, and
// the source that builds it in.
TEST(ActualizarPrograma, FirmarVersionDaLaClavePublicaDeLaPrivada) {
    const std::string firmar = deLaCompilacion(PDV_FIRMAR_VERSION);
    const std::string claves = deLaCompilacion(PDV_CLAVES_DE_PRUEBA);
    CarpetaTemporal t;
    auto r = prueba::correrPrograma({firmar, "publica", claves + "/clave-privada", t / "clave.cpp"});
    ASSERT_EQ(r.codigo, 0) << r.error;
    std::string publica = prueba::leer(claves + "/clave-publica.txt");
    EXPECT_EQ(r.salida, publica);
    publica.pop_back();
    EXPECT_NE(prueba::leer(t / "clave.cpp").find("return \"" + publica + "\";"), std::string::npos);
    EXPECT_EQ(prueba::leer(t / "clave.cpp").find(prueba::leer(claves + "/clave-privada").substr(0, 40)),
              std::string::npos);
}

TEST(ActualizarPrograma, FirmarVersionRechazaLoQueNoSirve) {
    const std::string firmar = deLaCompilacion(PDV_FIRMAR_VERSION);
    const std::string claves = deLaCompilacion(PDV_CLAVES_DE_PRUEBA);
    CarpetaTemporal t;
    prueba::escribir(t / "Instalador.exe", "x");
    prueba::escribir(t / archivo, "x");
    struct Caso {
        std::vector<std::string> argumentos;
        std::string mensaje;
    } casos[] = {
        {{firmar, "publicar", t / "Instalador.exe", "1", "0.4.0", claves + "/clave-privada", t / "canal"},
         "el instalador se llama \"Instalador.exe\""},
        {{firmar, "publicar", t / archivo, "1", "0.4.0", claves + "/clave-publica.txt", t / "canal"},
         "no es una clave privada"},
        {{firmar, "publicar", t / "InstalarPuntoDeVenta-9.exe", "1", "0.4.0", claves + "/clave-privada", t / "canal"},
         "no se encuentra el instalador"},
        {{firmar, "publicar", t / archivo, "1", "", claves + "/clave-privada", t / "canal"},
         "falta la versión del programa de la caja"},
        {{firmar, "revisar", t / "canal", "no-es-una-clave"}, "no es una clave pública"},
        {{firmar, "revisar", t / "canal", claves + "/clave-publica.txt"}, "no se encuentra"},
        {{firmar, "clave", claves}, "ya hay una clave privada"},
        {{firmar, "publica", claves + "/clave-publica.txt"}, "no es una clave privada"},
        {{firmar, "publica", t / "mezclada"}, "no es una clave privada"},
    };
    // The seed of one key with the public half of another.
    auto privada = pdv::deBase64(prueba::leer(claves + "/clave-privada").substr(0, 88));
    ASSERT_TRUE(privada);
    prueba::escribir(t / "mezclada", pdv::aBase64(privada->substr(0, 32) + pdv::nuevoParDeClaves().publica) + "\n");
    for (const auto& c : casos) {
        auto r = prueba::correrPrograma(c.argumentos);
        EXPECT_EQ(r.codigo, 1) << c.mensaje;
        EXPECT_NE(r.error.find(c.mensaje), std::string::npos) << r.error;
    }
    EXPECT_FALSE(fs::exists(t / "canal"));
}
