// The search against branch servers of the test on loopback addresses, with
// the target list given: nothing is broadcast here.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "servicio/http_servidor.h"
#include "sucursal/busqueda.h"

using namespace pdv;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// A web server of the test on 127.0.0.1 that answers /salud with a status,
// optionally after a delay, and counts the checks.
class Web {
public:
    explicit Web(int estado = 200, std::chrono::milliseconds demora = 0ms, int puerto = 0) : estado_(estado), demora_(demora) {
        auto s = ServidorHttp::escuchar("127.0.0.1", puerto, [this](Peticion& p, Respuesta& r) {
            if (p.ruta() != "/salud") {
                r.estado = 404;
                return;
            }
            std::this_thread::sleep_for(demora_);
            saludes_++;
            r.estado = estado_;
            r.cuerpo = R"({"aplicacion":"Punto de venta"})";
        });
        if (!s) throw std::runtime_error(s.error().texto());
        s_ = std::move(*s);
        hilo_ = std::thread([this] { s_->atender(); });
    }
    ~Web() {
        s_->detener();
        hilo_.join();
    }
    [[nodiscard]] int puerto() const { return s_->puerto(); }
    [[nodiscard]] std::string direccion() const { return "http://127.0.0.1:" + std::to_string(puerto()); }
    [[nodiscard]] int saludes() const { return saludes_; }

private:
    int estado_;
    std::chrono::milliseconds demora_;
    std::atomic<int> saludes_{0};
    std::unique_ptr<ServidorHttp> s_;
    std::thread hilo_;
};

// The answering side on 127.0.0.1: every question gets each of the answers,
// each after its own delay. Several answers with different web ports stand
// for several servers.
class Contestador {
public:
    struct Respuesta {
        std::string texto;
        std::chrono::milliseconds retraso{0};
    };
    explicit Contestador(std::vector<Respuesta> respuestas) : respuestas_(std::move(respuestas)), udp_(io_) {
        udp_.open(udp::v4());
        udp_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        recibir();
        hilo_ = std::thread([this] { io_.run(); });
    }
    ~Contestador() {
        io_.stop();
        hilo_.join();
    }
    [[nodiscard]] unsigned short puerto() const { return udp_.local_endpoint().port(); }
    [[nodiscard]] std::vector<std::string> preguntas() {
        std::lock_guard l(mu_);
        return preguntas_;
    }

private:
    void recibir() {
        udp_.async_receive_from(asio::buffer(buf_), de_, [this](boost::system::error_code e, std::size_t n) {
            if (e) return;
            {
                std::lock_guard l(mu_);
                preguntas_.emplace_back(buf_.data(), n);
            }
            for (const auto& r : respuestas_) {
                auto reloj = std::make_shared<asio::steady_timer>(io_, r.retraso);
                reloj->async_wait([this, reloj, destino = de_, texto = r.texto](boost::system::error_code) {
                    boost::system::error_code ec;
                    udp_.send_to(asio::buffer(texto), destino, 0, ec);
                });
            }
            recibir();
        });
    }

    std::vector<Respuesta> respuestas_;
    asio::io_context io_;
    udp::socket udp_;
    std::array<char, 2048> buf_{};
    udp::endpoint de_;
    std::mutex mu_;
    std::vector<std::string> preguntas_;
    std::thread hilo_;
};

std::string anuncio(int puerto) { return R"({"programa":"punto-de-venta","puerto":)" + std::to_string(puerto) + "}"; }

// A UDP port on 127.0.0.1 where nothing answers.
unsigned short puertoUdpLibre() {
    asio::io_context io;
    udp::socket s(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    return s.local_endpoint().port();
}

struct Medida {
    std::vector<std::string> servidores;
    Reloj::duration tardo;
};

Medida buscar(const std::vector<std::string>& destinos, unsigned short puerto, std::chrono::milliseconds espera) {
    auto antes = Reloj::now();
    auto r = buscarServidores(destinos, puerto, espera);
    return {r, Reloj::now() - antes};
}

double ms(Reloj::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

TEST(Busqueda, UnServidorSanoLlegaJustoDespuesDeLaEspera) {
    Web w;
    Contestador c({{anuncio(w.puerto())}});
    auto m = buscar({"127.0.0.1"}, c.puerto(), 500ms);
    EXPECT_EQ(m.servidores, std::vector<std::string>{w.direccion()});
    EXPECT_EQ(c.preguntas(), std::vector<std::string>{"punto-de-venta?"});
    std::cout << "búsqueda con un servidor sano: " << ms(m.tardo) << " ms con 500 ms de espera\n";
    EXPECT_GE(m.tardo, 500ms);
    // The figure to meet is 200 ms over the wait; the margin allows a busy machine.
    EXPECT_LT(m.tardo, 500ms + 400ms);
}

TEST(Busqueda, SinRespuestaTerminaConLaEspera) {
    auto m = buscar({"127.0.0.1"}, puertoUdpLibre(), 500ms);
    EXPECT_TRUE(m.servidores.empty());
    std::cout << "búsqueda sin respuesta: " << ms(m.tardo) << " ms con 500 ms de espera\n";
    EXPECT_GE(m.tardo, 500ms);
    // The figure to meet is 100 ms over the wait; the margin allows a busy machine.
    EXPECT_LT(m.tardo, 500ms + 250ms);
}

TEST(Busqueda, UnServidorQueContestaDosVecesCuentaUna) {
    Web w;
    Contestador c({{anuncio(w.puerto())}});
    auto m = buscar({"127.0.0.1", "127.0.0.1"}, c.puerto(), 300ms);
    EXPECT_EQ(m.servidores, std::vector<std::string>{w.direccion()});
    EXPECT_EQ(c.preguntas().size(), 2u);
    EXPECT_EQ(w.saludes(), 1);
}

TEST(Busqueda, RespuestasQueNoSirvenSeDescartan) {
    // Each bad answer names a healthy web server of its own, so only the
    // answer's own fault can keep it out.
    Web buena, texto, otro, cola, rota, mayuscula;
    Web enferma(503);
    std::string p = "\"puerto\":";
    Contestador c({
        {anuncio(buena.puerto())},
        {R"({"programa":"punto-de-venta","puerto":0})"},
        {R"({"programa":"punto-de-venta","puerto":-1})"},
        {R"({"programa":"punto-de-venta","puerto":")" + std::to_string(texto.puerto()) + "\"}"},
        {R"({"programa":"Punto-de-venta",)" + p + std::to_string(otro.puerto()) + "}"},
        {R"({"programa":"punto-de-venta",)" + p + std::to_string(cola.puerto()) + "} y más"},
        {R"({"programa":"punto-de-venta",)" + p + std::to_string(rota.puerto())},
        {R"({"programa":"PUNTO-DE-VENTA",)" + p + std::to_string(mayuscula.puerto()) + "}"},
        {"punto-de-venta?"},
        {anuncio(enferma.puerto())},
    });
    auto m = buscar({"127.0.0.1"}, c.puerto(), 400ms);
    EXPECT_EQ(m.servidores, std::vector<std::string>{buena.direccion()});
    for (Web* w : {&texto, &otro, &cola, &rota, &mayuscula}) EXPECT_EQ(w->saludes(), 0) << w->direccion();
    EXPECT_EQ(enferma.saludes(), 1);
}

TEST(Busqueda, DosServidoresEnOrdenDeTexto) {
    // One port of four digits and one of five: as text the five-digit one
    // comes first.
    std::unique_ptr<Web> corto;
    for (int p = 9000; p < 10000 && !corto; ++p) {
        try {
            corto = std::make_unique<Web>(200, 0ms, p);
        } catch (const std::exception&) {
        }
    }
    ASSERT_TRUE(corto);
    Web largo(200, 0ms, 0);
    ASSERT_GE(largo.puerto(), 10000);
    Contestador c({{anuncio(corto->puerto())}, {anuncio(largo.puerto())}});
    auto m = buscar({"127.0.0.1"}, c.puerto(), 300ms);
    EXPECT_EQ(m.servidores, (std::vector<std::string>{largo.direccion(), corto->direccion()}));
}

TEST(Busqueda, UnaRespuestaTardiaNoSeLee) {
    // The prompt server's check takes long enough for the late answer to
    // arrive while it runs.
    Web pronta(200, 600ms), tardia;
    Contestador c({{anuncio(pronta.puerto())}, {anuncio(tardia.puerto()), 400ms}});
    auto m = buscar({"127.0.0.1"}, c.puerto(), 250ms);
    EXPECT_EQ(m.servidores, std::vector<std::string>{pronta.direccion()});
    EXPECT_EQ(tardia.saludes(), 0);
}

TEST(Busqueda, DestinosQueNoSeResuelvenSeSaltan) {
    Web w;
    Contestador c({{anuncio(w.puerto())}});
    // Names would ask a DNS server, so only texts that fail without one.
    auto m = buscar({"::1", "[::1]", "", "127.0.0.1"}, c.puerto(), 300ms);
    EXPECT_EQ(m.servidores, std::vector<std::string>{w.direccion()});
    EXPECT_EQ(c.preguntas().size(), 1u);
}

TEST(Busqueda, SinDestinosNoHayServidores) {
    auto m = buscar({}, puertoUdpLibre(), 100ms);
    EXPECT_TRUE(m.servidores.empty());
}
