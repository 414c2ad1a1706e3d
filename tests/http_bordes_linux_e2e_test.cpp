// The edges of the print service's HTTP server as a client meets them from
// outside: the real corvel on loopback with a test folder (what lands there
// is what a printer would get), its real 10 s limit per request, and the
// threads and descriptors it uses while many clients send slowly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>

#include "ayuda.h"
#include "base/base64.h"
#include "proceso_linux.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

const std::string mensaje408 = "{\"mensaje\":\"El pedido tardó demasiado en llegar.\"}\n";

class Corvel : public ::testing::Test {
protected:
    void SetUp() override {
        puerto = prueba::puertoLibre();
        programa = carpeta / "corvel";
        fs::copy_file(PDV_CORVEL, programa);
        prueba::escribir(carpeta / "corvel.json", "{\"puerto\": " + std::to_string(puerto) + "}");
        proceso = std::make_unique<prueba::Proceso>(
            programa, std::vector<std::string>{"--prueba", carpeta / "tickets"}, carpeta / "salida", carpeta / "error");
        ASSERT_TRUE(proceso->esperarPuerto(puerto)) << proceso->error();
    }
    std::vector<std::string> tickets() const { return prueba::archivosEn(carpeta / "tickets"); }
    std::string cabeza(std::size_t largo) const {
        return "POST /imprimir HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(largo) + "\r\n\r\n";
    }
    // A connection of the test's own, blocking.
    int conectar() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(puerto));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
        int uno = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
        return fd;
    }
    // Threads and open descriptors of the service now.
    std::pair<int, int> hilosYDescriptores() const {
        std::string proc = "/proc/" + std::to_string(proceso->pid());
        std::ifstream st(proc + "/status");
        int hilos = -1;
        for (std::string l; std::getline(st, l);)
            if (l.rfind("Threads:", 0) == 0) hilos = std::stoi(l.substr(8));
        std::error_code ec;
        int fds = 0;
        for (auto it = fs::directory_iterator(proc + "/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            ++fds;
        return {hilos, fds};
    }

    prueba::CarpetaTemporal carpeta;
    std::string programa;
    int puerto = 0;
    std::unique_ptr<prueba::Proceso> proceso;
};

std::string pedidoDeImpresion(std::size_t bytesDelTicket) {
    return "{\"impresora\":\"Archivo de prueba\",\"datos\":\"" + pdv::aBase64(std::string(bytesDelTicket, 'x')) +
           "\"}";
}

// What the service has sent so far, without waiting; sets `cerrada` at its end.
void recoger(int fd, std::string& leido, bool& cerrada) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            leido.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) cerrada = true;
        return;
    }
}

// Sends `cuerpo` after `cabeza` in pieces of `trozo` bytes every `pausa()`,
// until it is all sent or the service answers; then reads to the close.
// Gives what came back and when its first byte came, from the connection.
struct Resultado {
    std::string leido;
    std::chrono::milliseconds primerByte{-1};
    bool cerrada = false;
};
template <class Pausa>
Resultado enviarDespacio(int fd, const std::string& cabeza, const std::string& cuerpo, std::size_t trozo,
                         Pausa pausa) {
    Resultado r;
    auto inicio = Reloj::now();
    send(fd, cabeza.data(), cabeza.size(), MSG_NOSIGNAL);
    for (std::size_t i = 0; i < cuerpo.size() && r.leido.empty() && !r.cerrada; i += trozo) {
        std::this_thread::sleep_for(pausa());
        if (send(fd, cuerpo.data() + i, std::min(trozo, cuerpo.size() - i), MSG_NOSIGNAL) < 0) break;
        recoger(fd, r.leido, r.cerrada);
        if (!r.leido.empty())
            r.primerByte = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio);
    }
    auto fin = Reloj::now() + 15s;
    while (!r.cerrada && Reloj::now() < fin) {
        std::size_t antes = r.leido.size();
        recoger(fd, r.leido, r.cerrada);
        if (antes == 0 && !r.leido.empty())
            r.primerByte = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio);
        std::this_thread::sleep_for(5ms);
    }
    close(fd);
    return r;
}

}  // namespace

// A body sent a byte every 50-90 ms, and a 1 MiB print sent at 90 KB/s
// (11.7 s), are both cut at the 10 s limit with 408, and nothing is printed.
// Meanwhile the service answers others at once.
TEST_F(Corvel, CuerposLentosSeCortanALos10sCon408YNoSeImprimen) {
    auto lento = std::async(std::launch::async, [&] {
        std::mt19937 azar(7);
        std::uniform_int_distribution<int> ms(50, 90);
        std::string cuerpo = pedidoDeImpresion(200);
        return enviarDespacio(conectar(), cabeza(cuerpo.size()), cuerpo, 1,
                              [&] { return std::chrono::milliseconds(ms(azar)); });
    });
    auto grande = std::async(std::launch::async, [&] {
        std::string cuerpo = pedidoDeImpresion(786000);
        EXPECT_LE(cuerpo.size(), 1048576u);
        EXPECT_GT(cuerpo.size(), 1000000u);
        return enviarDespacio(conectar(), cabeza(cuerpo.size()), cuerpo, 9000, [] { return 100ms; });
    });
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(1s);
        auto t = Reloj::now();
        EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado").estado, 200);
        EXPECT_LT(Reloj::now() - t, 500ms);
    }
    for (auto* f : {&lento, &grande}) {
        Resultado r = f->get();
        EXPECT_EQ(r.leido.rfind("HTTP/1.1 408 ", 0), 0u) << r.leido;
        EXPECT_NE(r.leido.find("\r\n\r\n" + mensaje408), std::string::npos) << r.leido;
        EXPECT_TRUE(r.cerrada);
        EXPECT_GE(r.primerByte, 9900ms);
        EXPECT_LT(r.primerByte, 11000ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(tickets(), std::vector<std::string>{}) << "a late print reached the printer";
    // A print sent in time goes as ever.
    std::string cuerpo = pedidoDeImpresion(100);
    auto r = prueba::pedirCrudo(puerto, cabeza(cuerpo.size()) + cuerpo);
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_EQ(tickets().size(), 1u);
}

// A thousand clients each sending a print a byte every 50-90 ms: the service
// keeps a handful of threads and a descriptor per connection, answers
// GET /estado at once all the while, cuts every one of them at 10 s with 408
// and prints none.
TEST_F(Corvel, MilClientesLentosNoDetienenAlServicio) {
    constexpr int clientes = 1000;
    // The test holds a descriptor per client too.
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    if (l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur < clientes + 100) GTEST_SKIP() << "el límite de descriptores no deja abrir " << clientes;
    auto [hilosAntes, fdsAntes] = hilosYDescriptores();
    const std::string cuerpo = pedidoDeImpresion(600);
    struct Lento {
        int fd;
        std::size_t enviado = 0;
        Reloj::time_point proximo;
        std::string leido;
        bool cerrada = false;
    };
    std::vector<Lento> lentos;
    std::mt19937 azar(11);
    std::uniform_int_distribution<int> ms(50, 90);
    auto inicio = Reloj::now();
    for (int i = 0; i < clientes; ++i) {
        int fd = conectar();
        std::string c = cabeza(cuerpo.size());
        send(fd, c.data(), c.size(), MSG_NOSIGNAL);
        lentos.push_back({fd, 0, Reloj::now() + std::chrono::milliseconds(ms(azar)), {}, false});
    }
    std::cout << "[ cifras   ] " << clientes << " conexiones abiertas en "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio).count() << " ms\n";

    // GET /estado from another thread every 250 ms while they drip.
    std::atomic<bool> fin{false};
    auto estados = std::async(std::launch::async, [&] {
        std::vector<long> tiempos;
        int fallidos = 0;
        while (!fin) {
            auto t = Reloj::now();
            if (prueba::pedir(puerto, "GET", "/estado").estado != 200) ++fallidos;
            tiempos.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Reloj::now() - t).count());
            std::this_thread::sleep_for(250ms);
        }
        return std::pair{tiempos, fallidos};
    });
    int hilosMax = 0, fdsMax = 0;
    auto proximaMuestra = Reloj::now();
    const auto limite = inicio + 14s;
    std::size_t cerradas = 0;
    while (cerradas < lentos.size() && Reloj::now() < limite) {
        auto ahora = Reloj::now();
        for (auto& c : lentos) {
            if (c.cerrada) continue;
            recoger(c.fd, c.leido, c.cerrada);
            if (c.cerrada) {
                ++cerradas;
                continue;
            }
            if (!c.leido.empty() || c.enviado >= cuerpo.size() || ahora < c.proximo) continue;
            if (send(c.fd, cuerpo.data() + c.enviado, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.enviado;
            c.proximo = ahora + std::chrono::milliseconds(ms(azar));
        }
        if (ahora >= proximaMuestra) {
            auto [h, f] = hilosYDescriptores();
            hilosMax = std::max(hilosMax, h);
            fdsMax = std::max(fdsMax, f);
            proximaMuestra = ahora + 200ms;
        }
        std::this_thread::sleep_for(5ms);
    }
    fin = true;
    auto [tiempos, fallidos] = estados.get();
    auto duracion = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio);
    int con408 = 0;
    for (auto& c : lentos) {
        if (c.leido.rfind("HTTP/1.1 408 ", 0) == 0 && c.leido.find(mensaje408) != std::string::npos) ++con408;
        close(c.fd);
    }
    std::sort(tiempos.begin(), tiempos.end());
    ASSERT_FALSE(tiempos.empty());
    std::cout << "[ cifras   ] antes: " << hilosAntes << " hilos, " << fdsAntes << " descriptores; con "
              << clientes << " clientes lentos: máximo " << hilosMax << " hilos, " << fdsMax << " descriptores\n"
              << "[ cifras   ] GET /estado mientras tanto: " << tiempos.size() << " pedidos, " << fallidos
              << " fallidos, mediana " << tiempos[tiempos.size() / 2] << " µs, máximo " << tiempos.back()
              << " µs\n"
              << "[ cifras   ] " << con408 << " de " << clientes << " recibieron 408; todas cerradas a los "
              << duracion.count() << " ms\n";
    EXPECT_EQ(fallidos, 0);
    // Waiting for the slow clients would be 10 s; 1000 connections accepted
    // or answered 408 at once take a moment, and /estado queues behind them.
    EXPECT_LT(tiempos.back(), 1000000 * prueba::lentitudDeLaCompilacion) << "GET /estado waited";
    EXPECT_LE(hilosMax, 12) << "threads grow with slow clients";
    EXPECT_LE(fdsMax, fdsAntes + clientes + 16);
    EXPECT_EQ(con408, clientes);
    EXPECT_EQ(cerradas, lentos.size());
    EXPECT_EQ(tickets(), std::vector<std::string>{});
    EXPECT_EQ(prueba::pedir(puerto, "GET", "/estado").estado, 200);
}
