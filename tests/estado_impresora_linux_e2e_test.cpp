// Printer status against the printer simulator (simulador-impresora): the
// status of each state, printers that refuse, hang or never answer, and the
// check before a ticket through the real print service on loopback.
#include "impresion/estado_impresora.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ayuda.h"
#include "base/base64.h"
#include "base/json.h"
#include "escucha_llena_linux.h"
#include "impresion/impresoras.h"
#include "impresion/pedido.h"
#include "servicio/http_servidor.h"
#include "servicio/servidor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

double msDesde(Reloj::time_point t) { return std::chrono::duration<double, std::milli>(Reloj::now() - t).count(); }

// The simulator as a process of its own, commanded through its standard input.
class Simulador {
public:
    explicit Simulador(const std::string& estado = "lista") {
        int tubo[2];
        if (pipe2(tubo, O_CLOEXEC) != 0) return;
        entrada_ = tubo[1];
        std::string salida = carpeta_ / "salida.txt";
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, tubo[0], 0);
        posix_spawn_file_actions_addopen(&a, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args{PDV_SIMULADOR_IMPRESORA, "--carpeta", carpeta_ / "recibido", "--estado", estado};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &a, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&a);
        close(tubo[0]);
        const std::string marca = "Simulador de impresora en 127.0.0.1:";
        auto fin = Reloj::now() + 10s;
        while (Reloj::now() < fin && pid_ > 0) {
            std::string s = prueba::leer(salida);
            auto p = s.find(marca);
            if (p != std::string::npos && s.find('\n', p) != std::string::npos) {
                puerto_ = std::stoi(s.substr(p + marca.size()));
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Simulador() {
        if (entrada_ >= 0) close(entrada_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Simulador(const Simulador&) = delete;
    Simulador& operator=(const Simulador&) = delete;

    [[nodiscard]] int puerto() const { return puerto_; }
    [[nodiscard]] std::string direccion() const { return "127.0.0.1:" + std::to_string(puerto_); }

    // Sends a command and waits until it is done.
    void orden(const std::string& linea) {
        std::string salida = carpeta_ / "salida.txt";
        auto antes = hechos(prueba::leer(salida));
        std::string l = linea + "\n";
        ASSERT_EQ(write(entrada_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        auto fin = Reloj::now() + 5s;
        while (Reloj::now() < fin) {
            if (hechos(prueba::leer(salida)) > antes) return;
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "el simulador no hizo «" << linea << "»";
    }

    // The bytes of each connection, once n of them have ended.
    std::vector<std::string> conexiones(std::size_t n) {
        auto fin = Reloj::now() + 10s;
        std::vector<std::string> nombres;
        while (Reloj::now() < fin) {
            nombres.clear();
            // Only whole files: the simulator writes under a temporary name first.
            for (const auto& f : prueba::archivosEn(carpeta_ / "recibido"))
                if (f.rfind("conexion-", 0) == 0) nombres.push_back(f);
            if (nombres.size() >= n) break;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(nombres.size(), n) << "conexiones que llegaron al simulador";
        std::vector<std::string> r;
        for (const auto& f : nombres) r.push_back(prueba::leer(carpeta_ / ("recibido/" + f)));
        return r;
    }

private:
    static std::size_t hechos(const std::string& s) {
        std::size_t n = 0;
        for (auto p = s.find("Hecho:"); p != std::string::npos; p = s.find("Hecho:", p + 1)) ++n;
        return n;
    }
    prueba::CarpetaTemporal carpeta_;
    pid_t pid_ = 0;
    int entrada_ = -1;
    int puerto_ = 0;
};

const std::string consulta(pdv::consultaDeEstado);

TEST(EstadoDeRed, CadaEstadoDelSimulador) {
    struct {
        const char* orden;
        pdv::LecturaDeEstado quiero;
    } casos[] = {
        {"lista", {"lista", false}},
        {"sin papel", {"sin_papel", false}},
        {"poco papel", {"lista", true}},
        {"tapa abierta", {"tapa_abierta", false}},
        {"fuera de línea", {"fuera_de_linea", false}},
        {"error", {"error", false}},
        {"mudo", {"desconocido", false}},
    };
    Simulador sim;
    ASSERT_GT(sim.puerto(), 0);
    std::size_t n = 0;
    for (const auto& c : casos) {
        sim.orden(c.orden);
        pdv::EstadosDeRed estados;  // nothing remembered from the last case
        auto l = estados.leer({sim.direccion()});
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0], c.quiero) << c.orden;
        // The printer got the three queries and nothing else.
        auto recibido = sim.conexiones(++n);
        EXPECT_EQ(recibido.back(), consulta) << c.orden;
    }
}

TEST(EstadoDeRed, ImpresorasQueNoContestan) {
    Simulador mudo("mudo");
    prueba::EscuchaLlena colgada;
    int cerrada = prueba::puertoLibre();
    pdv::EstadosDeRed estados;
    auto t = Reloj::now();
    auto l = estados.leer({"127.0.0.1:" + std::to_string(cerrada), "127.0.0.1:" + std::to_string(colgada.puerto()),
                           mudo.direccion()});
    double ms = msDesde(t);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].estado, "no_responde");  // refused
    EXPECT_EQ(l[1].estado, "no_responde");  // no connection within a second
    EXPECT_EQ(l[2].estado, "desconocido");  // connected, never answers
    EXPECT_LT(ms, 1150) << "todas juntas no esperan más de un segundo";

    // The mute one is left alone: no new connection, no wait.
    mudo.conexiones(1);
    t = Reloj::now();
    EXPECT_EQ(estados.leer({mudo.direccion()})[0].estado, "desconocido");
    EXPECT_LT(msDesde(t), 50);
    std::this_thread::sleep_for(200ms);
    mudo.conexiones(1);
}

TEST(EstadoDeRed, NoSePreguntaMientrasSeEntregaUnTicket) {
    Simulador sim("sin papel");
    pdv::EstadosDeRed estados;
    EXPECT_EQ(estados.leer({sim.direccion()})[0].estado, "sin_papel");
    sim.conexiones(1);
    sim.orden("lista");
    ASSERT_TRUE(estados.empezarEntrega(sim.direccion()));
    // Fresh or not, what is shown is the last known status, and nothing is sent.
    EXPECT_EQ(estados.leer({sim.direccion()})[0].estado, "sin_papel");
    estados.terminarEntrega(sim.direccion());
    std::this_thread::sleep_for(200ms);
    sim.conexiones(1);
}

// The print service of this process on a free port.
struct Servicio {
    pdv::Config config;
    std::unique_ptr<pdv::ServidorHttp> servidor;
    std::thread hilo;

    explicit Servicio(std::vector<pdv::ImpresoraDeRed> red) {
        config.Puerto = prueba::puertoLibre();
        config.ImpresorasDeRed = std::move(red);
        auto s = pdv::ServidorHttp::escuchar("127.0.0.1", config.Puerto, pdv::nuevoServidor(config));
        if (!s) return;
        servidor = std::move(*s);
        hilo = std::thread([this] { servidor->atender(); });
    }
    ~Servicio() {
        if (servidor) servidor->detener();
        if (hilo.joinable()) hilo.join();
    }
    prueba::RespuestaHttp imprimir(const std::string& impresora, const std::string& datos) {
        pdv::PedidoDeImpresion p{impresora, pdv::aBase64(datos), {}};
        return prueba::pedir(config.Puerto, "POST", "/imprimir", {{"Content-Type", "application/json"}},
                             pdv::json::escribir(p));
    }
};

struct Respuesta502 {
    std::string mensaje, estado;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
        v("estado", estado);
    }
};

std::string ticket4k() {
    std::string t;
    while (t.size() < 4096) t += prueba::ticketDePrueba();
    t.resize(4096);
    return t;
}

TEST(RevisionPrevia, UnaImpresoraQueNoPuedeImprimirNoRecibeNadaDelTicket) {
    struct {
        const char* orden;
        const char* estado;
        const char* mensaje;
    } casos[] = {
        {"sin papel", "sin_papel", "No se pudo imprimir: la impresora «Cocina» no tiene papel."},
        {"tapa abierta", "tapa_abierta", "No se pudo imprimir: la impresora «Cocina» tiene la tapa abierta."},
        {"error", "error", "No se pudo imprimir: la impresora «Cocina» tiene un error."},
        {"fuera de linea", "fuera_de_linea", "No se pudo imprimir: la impresora «Cocina» está fuera de línea."},
    };
    Simulador sim;
    Servicio s({{"Cocina", sim.direccion(), true}});
    ASSERT_TRUE(s.servidor);
    std::size_t n = 0;
    for (const auto& c : casos) {
        sim.orden(c.orden);
        auto r = s.imprimir("Cocina", ticket4k());
        EXPECT_EQ(r.estado, 502) << c.orden;
        Respuesta502 cuerpo;
        EXPECT_FALSE(pdv::json::leer(r.cuerpo, cuerpo)) << r.cuerpo;
        EXPECT_EQ(cuerpo.mensaje, c.mensaje);
        EXPECT_EQ(cuerpo.estado, c.estado);
        EXPECT_EQ(sim.conexiones(++n).back(), consulta) << "solo las consultas, ni un byte del ticket";
    }
    // Ready again: the queries, then the ticket, exactly. Low paper still prints.
    for (const char* orden : {"lista", "poco papel"}) {
        sim.orden(orden);
        auto r = s.imprimir("Cocina", ticket4k());
        EXPECT_EQ(r.estado, 200) << r.cuerpo;
        EXPECT_EQ(sim.conexiones(++n).back(), consulta + ticket4k()) << orden;
    }
}

TEST(RevisionPrevia, UnaImpresoraMudaSeDemoraUnaSolaVez) {
    Simulador sim("mudo");
    Servicio s({{"Barra", sim.direccion(), true}});
    auto t = Reloj::now();
    auto r = s.imprimir("Barra", "uno");
    double primera = msDesde(t);
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_GE(primera, 450);
    EXPECT_EQ(sim.conexiones(1).back(), consulta + "uno");
    t = Reloj::now();
    r = s.imprimir("Barra", "dos");
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_LT(msDesde(t), 300) << "la segunda no espera respuesta";
    EXPECT_EQ(sim.conexiones(2).back(), "dos");
}

TEST(RevisionPrevia, SinEstadoEnLaConfiguracionNoSePregunta) {
    Simulador sim("sin papel");
    Servicio s({{"Oficina", sim.direccion(), false}});
    auto r = s.imprimir("Oficina", ticket4k());
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_EQ(sim.conexiones(1).back(), ticket4k()) << "exactamente el ticket, como siempre";
}

struct EstadoLeido {
    std::vector<pdv::Impresora> impresoras;
    template <class V>
    void campos(V& v) {
        v("impresoras", impresoras);
    }
};

TEST(EstadoDelServicio, TresImpresorasQueNoContestanNoPasanDeUnSegundo) {
    Simulador a("mudo"), b("mudo");
    prueba::EscuchaLlena c;
    Simulador lista("poco papel");
    Servicio s({{"A", a.direccion(), true},
                {"B", b.direccion(), true},
                {"C", "127.0.0.1:" + std::to_string(c.puerto()), true},
                {"D", lista.direccion(), true},
                {"E", lista.direccion(), false}});
    auto t = Reloj::now();
    auto r = prueba::pedir(s.config.Puerto, "GET", "/estado");
    double ms = msDesde(t);
    ASSERT_EQ(r.estado, 200);
    // Asked one after the other, the three waits of 500 ms would take 1.5 s;
    // a sanitizer build on a loaded machine needs a little more than 1.2 s.
    EXPECT_LT(ms, prueba::lentitudDeLaCompilacion > 1 ? 1450 : 1200) << r.cuerpo;
    std::printf("GET /estado con tres impresoras que no contestan: %.0f ms\n", ms);
    EstadoLeido e;
    ASSERT_FALSE(pdv::json::leer(r.cuerpo, e)) << r.cuerpo;
    std::map<std::string, std::pair<std::string, bool>> visto;
    for (const auto& i : e.impresoras)
        if (i.Tipo == "red") visto[i.Nombre] = {i.Estado, i.PocoPapel};
    EXPECT_EQ(visto["A"].first, "desconocido");
    EXPECT_EQ(visto["B"].first, "desconocido");
    EXPECT_EQ(visto["C"].first, "no_responde");
    EXPECT_EQ(visto["D"], std::make_pair(std::string("lista"), true));
    EXPECT_EQ(visto["E"].first, "desconocido") << "sin \"estado\" no se pregunta";
    EXPECT_EQ(r.cuerpo.find("en_cola"), std::string::npos) << "solo las colas del sistema dicen en_cola";
}

}  // namespace
