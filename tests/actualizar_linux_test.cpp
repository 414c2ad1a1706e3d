// What the update run does its own way on Linux: permission bits, the start
// of the installer, and a file that changes under the run's feet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "actualizacion/actualizar.h"
#include "actualizacion/firma.h"
#include "ayuda.h"
#include "canal_de_prueba.h"
#include "plataforma/archivos.h"
#include "servidor_crudo.h"

using namespace pdv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string archivo = "InstalarPuntoDeVenta-0.4.0.exe";

unsigned permisos(const std::string& r) {
    struct stat st {};
    ::stat(r.c_str(), &st);
    return st.st_mode & 07777;
}

// The children of this process that are still there, zombies included.
std::vector<std::string> hijos() {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string linea;
        if (!std::getline(f, linea)) continue;
        auto p = linea.rfind(')');
        if (p == std::string::npos) continue;
        char estado = 0;
        long padre = 0;
        if (std::sscanf(linea.c_str() + p + 1, " %c %ld", &estado, &padre) == 2 && padre == ::getpid())
            r.push_back(e.path().filename().string() + ":" + estado);
    }
    return r;
}

struct Corrida {
    ParDeClaves claves = nuevoParDeClaves();
    prueba::CanalDePrueba canal;
    prueba::CarpetaTemporal programa;
    std::string instalador = std::string(3000, 'i');
    std::vector<std::string> arrancados;
    actualizacionDeCaja a;
    Corrida() {
        a = nuevaActualizacionDeCaja(canal.base());
        a.clave = claves.publica;
        a.carpeta = programa / "actualizaciones";
        a.instalar = [this](const std::string& r) {
            arrancados.push_back(r);
            return Error();
        };
        canal.publicar(claves.privada, archivo, instalador, "0.4.0");
    }
    Resultado<std::string> revisar() {
        Contexto ctx(Contexto::Reloj::now() + 60s);
        return a.revisar(ctx, false);
    }
};

}  // namespace

TEST(ActualizarLinux, CarpetaEInstaladorSoloParaSuDueno) {
    ::mode_t antes = ::umask(0);
    Corrida c;
    Contexto ctx(Contexto::Reloj::now() + 60s);
    testing::internal::CaptureStdout();
    int codigo = c.a.correr(ctx, false);
    (void)testing::internal::GetCapturedStdout();
    ::umask(antes);
    EXPECT_EQ(codigo, 0);
    EXPECT_EQ(permisos(c.a.carpeta), 0700u);
    EXPECT_EQ(permisos(unir(c.a.carpeta, archivo)), 0600u);
    EXPECT_EQ(permisos(unir(c.a.carpeta, "actualizar-caja.log")), 0600u);
}

TEST(ActualizarLinux, ElInstaladorQueCambiaAntesDeArrancarNoSeArranca) {
    Corrida c;
    ASSERT_FALSE(crearCarpetas(c.a.carpeta, 0700));
    // A named pipe under the installer's name: its first reading gives the
    // published installer (so it is taken as already downloaded), the second
    // something else, as if the file had been replaced in between.
    const std::string destino = unir(c.a.carpeta, archivo);
    ASSERT_EQ(::mkfifo(destino.c_str(), 0600), 0);
    std::jthread escritor([&] {
        for (const std::string& contenido : {c.instalador, std::string("cambiado")}) {
            // Waits for a reader without blocking for ever if none comes.
            int fd = -1;
            for (auto fin = std::chrono::steady_clock::now() + 10s; fd < 0 && std::chrono::steady_clock::now() < fin;) {
                fd = ::open(destino.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(10ms);
            }
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);
            (void)!::write(fd, contenido.data(), contenido.size());
            ::close(fd);
            // Lets the reader see the end before the next opening.
            std::this_thread::sleep_for(500ms);
        }
    });
    auto r = c.revisar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "el instalador bajado cambió antes de instalarse: no se instala");
    EXPECT_TRUE(c.arrancados.empty());
    EXPECT_FALSE(c.canal.pidio("/" + archivo));
}

TEST(ActualizarLinux, ArrancaElInstaladorSinEsperarloYSinDejarZombis) {
    prueba::CarpetaTemporal t;
    const std::string instalador = t / archivo;
    const std::string registro = t / "registro";
    prueba::escribir(instalador, "#!/bin/sh\nsleep 1\necho \"$#:$1:$(readlink /proc/$$/fd/0)\" > '" + registro + ".tmp'\n" +
                                     "mv '" + registro + ".tmp' '" + registro + "'\n");
    ::chmod(instalador.c_str(), 0600);
    auto inicio = std::chrono::steady_clock::now();
    Error e = correrInstalador(instalador);
    auto duro = std::chrono::steady_clock::now() - inicio;
    ASSERT_FALSE(e) << e.texto();
    EXPECT_LT(duro, 800ms) << "the run must not wait for the installer";
    EXPECT_EQ(permisos(instalador), 0700u);
    EXPECT_TRUE(hijos().empty()) << ::testing::PrintToString(hijos());
    for (auto fin = std::chrono::steady_clock::now() + 10s; !fs::exists(registro) && std::chrono::steady_clock::now() < fin;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(prueba::leer(registro), "1:/S:/dev/null\n");
}

TEST(ActualizarLinux, FallasAlArrancar) {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "no-es-programa.exe", "MZ esto no corre en Linux");
    struct Caso {
        std::string ruta, esperado;
    } casos[] = {
        {t / "no-es-programa.exe",
         "no se pudo arrancar " + (t / "no-es-programa.exe") + ": no es un programa que este sistema pueda correr"},
        {t / "no-existe.exe", "no se pudo abrir " + (t / "no-existe.exe") + ": no existe"},
    };
    for (const auto& c : casos) {
        Error e = correrInstalador(c.ruta);
        ASSERT_TRUE(e) << c.ruta;
        EXPECT_EQ(e.texto(), c.esperado);
    }
    EXPECT_TRUE(hijos().empty()) << ::testing::PrintToString(hijos());
}
