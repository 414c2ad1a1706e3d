// The Linux host's parts that need no screen: opening an address with
// xdg-open, one window per user, and the print-service flavour staying free
// of GTK and WebKit.
#include "anfitriones/anfitrion_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ayuda.h"
#include "proceso_linux.h"

using namespace std::chrono_literals;

namespace {

// Puts a stand-in xdg-open first on PATH for the life of the object.
class XdgOpenDePrueba {
public:
    explicit XdgOpenDePrueba(const std::string& cuerpo) {
        prueba::escribir(carpeta_ / "xdg-open", "#!/bin/sh\n" + cuerpo + "\n");
        ::chmod((carpeta_ / "xdg-open").c_str(), 0755);
        antes_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (carpeta_.ruta() + ":" + antes_).c_str(), 1);
    }
    ~XdgOpenDePrueba() { ::setenv("PATH", antes_.c_str(), 1); }
    [[nodiscard]] std::string operator/(const std::string& n) const { return carpeta_ / n; }

private:
    prueba::CarpetaTemporal carpeta_;
    std::string antes_;
};

TEST(AbrirConXdgOpen, PasaLaDireccionComoUnSoloArgumentoSinShell) {
    prueba::CarpetaTemporal t;
    XdgOpenDePrueba x("printf '%s|' \"$#\" \"$@\" > '" + (t / "args") + "'");
    // Shell characters must arrive as they are, in one argument.
    std::string url = "https://ejemplo.test/a b?x=1&y=$(touch " + (t / "mal") + ");`id`";
    EXPECT_FALSE(pdv::abrirConXdgOpen(url));
    EXPECT_EQ(prueba::leer(t / "args"), "1|" + url + "|");
    EXPECT_TRUE(prueba::archivosEn(t.ruta()) == std::vector<std::string>{"args"});
}

TEST(AbrirConXdgOpen, ErroresConElCodigoOElMotivo) {
    struct Caso {
        const char* cuerpo;
        const char* texto;
    } casos[] = {
        {"exit 3", "xdg-open terminó con el código 3"},
        {"kill -9 $$", "xdg-open terminó por la señal 9"},
    };
    for (const auto& c : casos) {
        XdgOpenDePrueba x(c.cuerpo);
        pdv::Error e = pdv::abrirConXdgOpen("https://ejemplo.test/");
        ASSERT_TRUE(e) << c.cuerpo;
        EXPECT_EQ(e.texto(), c.texto);
    }
    {
        XdgOpenDePrueba x("sleep 5");
        auto inicio = std::chrono::steady_clock::now();
        pdv::Error e = pdv::abrirConXdgOpen("https://ejemplo.test/", 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 3s);
        ASSERT_TRUE(e);
        EXPECT_EQ(e.texto(), "xdg-open no terminó en 0 s");
    }
    {
        std::string antes = std::getenv("PATH") ? std::getenv("PATH") : "";
        prueba::CarpetaTemporal vacia;
        ::setenv("PATH", vacia.ruta().c_str(), 1);
        pdv::Error e = pdv::abrirConXdgOpen("https://ejemplo.test/");
        ::setenv("PATH", antes.c_str(), 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e.texto().rfind("no se pudo arrancar xdg-open: ", 0), 0u) << e.texto();
    }
}

TEST(ReclamarInstancia, ElSegundoPideFrenteAlPrimero) {
    prueba::CarpetaTemporal t;
    std::string carpeta = t / "sin/crear";
    std::atomic<int> pedidos{0};
    ASSERT_TRUE(pdv::reclamarInstanciaEn(carpeta, [&] { ++pedidos; }));
    // A lock is per open file: a second claim in this process is refused too.
    EXPECT_FALSE(pdv::reclamarInstanciaEn(carpeta, [] { FAIL() << "el segundo no escucha"; }));
    EXPECT_FALSE(pdv::reclamarInstanciaEn(carpeta, [] {}));
    for (int i = 0; i < 200 && pedidos < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pedidos.load(), 2);
}

TEST(ReclamarInstancia, OtroProcesoDelMismoUsuarioNoAbreVentanaYSaleConCero) {
    prueba::CarpetaTemporal t;
    std::string cache = t / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    std::atomic<int> pedidos{0};
    ASSERT_TRUE(pdv::reclamarInstancia([&] { ++pedidos; }));
    // The window flavour, started while this process holds the window; no
    // screen is needed, since it must not open one.
    std::string antes = prueba::leer(cache + "/PuntoDeVenta/ventana.log");
    prueba::Proceso p(PDV_PUNTODEVENTA, {"--config", t / "corvel.json", "--servidor", "http://127.0.0.1:1"},
                      t / "salida", t / "error", {"XDG_CACHE_HOME=" + cache, "DISPLAY="});
    EXPECT_EQ(p.esperar(10s), 0) << p.error();
    for (int i = 0; i < 200 && pedidos < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pedidos.load(), 1);
    EXPECT_EQ(prueba::leer(cache + "/PuntoDeVenta/cliente.json"), "");
    EXPECT_EQ(p.salida() + p.error(), "");
}

// The process whose command line holds the text.
pid_t pidCon(const std::string& parte) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string linea = prueba::leer(e.path() / "cmdline");
        if (linea.find(parte) != std::string::npos) return static_cast<pid_t>(std::stoi(n));
    }
    return 0;
}

// The print service and the runs without a window never map GTK or WebKit.
TEST(SinVentana, CorvelNoCargaGtkNiWebKit) {
    prueba::CarpetaTemporal t;
    int puerto = prueba::puertoLibre();
    for (const char* programa : {PDV_CORVEL, PDV_PUNTODEVENTA}) {
        prueba::Proceso p(programa, {"--corvel", "--config", t / "corvel.json", "--puerto", std::to_string(puerto)},
                          t / "salida", t / "error");
        ASSERT_TRUE(p.esperarPuerto(puerto)) << p.error();
        // The service has answered a request; whatever it maps is mapped.
        std::string mapas;
        pid_t pid = pidCon(t / "corvel.json");
        ASSERT_GT(pid, 0);
        mapas = prueba::leer("/proc/" + std::to_string(pid) + "/maps");
        ASSERT_FALSE(mapas.empty());
        for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "puntodeventa-ventana"})
            EXPECT_EQ(mapas.find(lib), std::string::npos) << programa << " cargó " << lib;
        p.detener();
    }
}

}  // namespace
