// Network printers given by name, against a resolver that the test controls:
// this executable's own getaddrinfo comes before the C library's. Names ending
// in ".prueba" answer 127.0.0.1 after the pause their first label says
// ("lento-5000.prueba": five seconds) or are unknown ("nadie.prueba"); any
// other name is unknown at once and counted, so no test asks a real DNS server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "ayuda.h"
#include "escucha_llena_linux.h"
#include "impresion/impresoras.h"

namespace {
std::atomic<int> consultasAfuera{0};

bool terminaEn(const std::string& s, const std::string& fin) {
    return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
}
}  // namespace

extern "C" int getaddrinfo(const char* nodo, const char* servicio, const struct addrinfo* pistas,
                           struct addrinfo** res) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    std::string n = nodo ? nodo : "";
    if (terminaEn(n, ".prueba")) {
        if (n.rfind("nadie", 0) == 0) return EAI_NONAME;
        if (n.rfind("lento-", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(n.substr(6))));
        return real("127.0.0.1", servicio, pistas, res);
    }
    unsigned char buf[sizeof(in6_addr)];
    if (!nodo || n == "localhost" || inet_pton(AF_INET, nodo, buf) == 1 || inet_pton(AF_INET6, nodo, buf) == 1)
        return real(nodo, servicio, pistas, res);
    ++consultasAfuera;
    return EAI_NONAME;
}

namespace {

using Reloj = std::chrono::steady_clock;

double segundosDesde(Reloj::time_point t) { return std::chrono::duration<double>(Reloj::now() - t).count(); }

std::string noResponde(const std::string& dir) {
    return "la impresora no responde en " + dir + "; revisa que esté encendida y conectada a la red";
}

// Resolving and connecting share the four seconds whatever the resolver
// does, and the print lock is free again right after.
TEST(ImpresoraPorNombre, ResolverYConectarCaben4Segundos) {
    prueba::Receptor otra;
    prueba::CarpetaTemporal d;
    prueba::EscuchaLlena sordo;
    struct Caso {
        const char* que;
        std::string direccion;
    } casos[] = {
        {"un nombre que tarda 8 s", "lento-8000.prueba:" + std::to_string(otra.puerto())},
        {"un nombre que tarda 3.9 s y un equipo que no acepta",
         "lento-3900.prueba:" + std::to_string(sordo.puerto())},
        {"un nombre que tarda 5 s y un equipo que no acepta", "lento-5000.prueba:" + std::to_string(sordo.puerto())},
    };
    for (const auto& c : casos) {
        pdv::Config config = pdv::configPorOmision();
        config.ImpresorasDeRed = {{"Lenta", c.direccion}, {"Otra", "127.0.0.1:" + std::to_string(otra.puerto())}};
        auto t = Reloj::now();
        auto primero = std::async(std::launch::async, [&] { return pdv::imprimir(config, "Lenta", "uno"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A ticket to another printer waits for the lock, then goes at once.
        pdv::Error segundo = pdv::imprimir(config, "Otra", "dos");
        double espera = segundosDesde(t);
        pdv::Error e = primero.get();
        double s = segundosDesde(t);
        ASSERT_TRUE(e) << c.que;
        EXPECT_EQ(e.texto(), noResponde(c.direccion)) << c.que;
        EXPECT_GE(s, 3.9) << c.que;
        EXPECT_LT(s, 4.15) << c.que;
        EXPECT_FALSE(segundo) << c.que << ": " << segundo.texto();
        EXPECT_LT(espera, 4.25) << c.que;
    }
    ASSERT_TRUE(otra.esperar(3));
    EXPECT_EQ(consultasAfuera.load(), 0);
}

// A name answered in time is dialled; unknown names fail at once.
TEST(ImpresoraPorNombre, NombresQueSeResuelvenONo) {
    prueba::Receptor receptor;
    std::string puerto = std::to_string(receptor.puerto());
    ASSERT_FALSE(pdv::imprimirPorRed("lento-300.prueba:" + puerto, "hola"));
    ASSERT_TRUE(receptor.esperar(1));
    EXPECT_EQ(receptor.conexiones(), std::vector<std::string>{"hola"});

    for (std::string dir : {"nadie.prueba:9100", "nombre-que-no-existe.invalid:9100"}) {
        auto t = Reloj::now();
        pdv::Error e = pdv::imprimirPorRed(dir, "x");
        ASSERT_TRUE(e) << dir;
        EXPECT_EQ(e.texto(), noResponde(dir));
        EXPECT_LT(segundosDesde(t), 1.0) << dir;
    }
    // The stand-in answered the last name itself: nothing left the machine.
    EXPECT_EQ(consultasAfuera.load(), 1);
}

}  // namespace
