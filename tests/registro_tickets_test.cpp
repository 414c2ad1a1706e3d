// The ticket record on its own: which call prints, what the file keeps across
// a restart, and its limits in time and size.
#include "impresion/registro_tickets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ayuda.h"

using namespace pdv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using D = Desenlace;

std::string contenido(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::size_t lineas(const std::string& ruta) {
    std::string t = contenido(ruta);
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
}

// A clock the test moves by hand.
struct RelojDePrueba {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    RegistroDeTickets::Reloj reloj() const {
        return [ms = ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
};

}  // namespace

// Each case is a run of orders on one record; a delivery fails when asked to.
TEST(RegistroDeTickets, QuienImprime) {
    struct Orden {
        std::string id, impresora, ticket;
        bool falla;
        D quiere;
    };
    struct Caso {
        std::string nombre;
        std::vector<Orden> ordenes;
        int impresiones;  // deliveries tried
    } casos[] = {
        {"impreso y repetido", {{"a", "Caja", "T1", false, D::Impreso}, {"a", "Caja", "T1", false, D::Repetido}}, 1},
        {"falló y se reintenta",
         {{"a", "Caja", "T1", true, D::Fallo}, {"a", "Caja", "T1", false, D::Impreso}, {"a", "Caja", "T1", false, D::Repetido}},
         2},
        {"otros bytes", {{"a", "Caja", "T1", false, D::Impreso}, {"a", "Caja", "T2", false, D::OtroTicket}}, 1},
        {"otra impresora", {{"a", "Caja", "T1", false, D::Impreso}, {"a", "Cocina", "T1", false, D::OtroTicket}}, 1},
        // The name and the bytes together make the ticket: no split of them matches another.
        {"nombre y bytes corridos", {{"a", "Caja", "1T", false, D::Impreso}, {"a", "Caja1", "T", false, D::OtroTicket}}, 1},
        {"un intento fallido no ata el id",
         {{"a", "Caja", "T1", true, D::Fallo}, {"a", "Cocina", "T2", false, D::Impreso}}, 2},
        {"ids distintos", {{"a", "Caja", "T1", false, D::Impreso}, {"b", "Caja", "T1", false, D::Impreso}}, 2},
    };
    for (const auto& c : casos) {
        prueba::CarpetaTemporal carpeta;
        RegistroDeTickets r(carpeta / "registro-de-tickets");
        ASSERT_FALSE(r.abrir()) << c.nombre;
        int impresiones = 0;
        for (const auto& o : c.ordenes) {
            auto t = r.imprimirUnaVez(o.id, o.impresora, o.ticket, [&] {
                ++impresiones;
                return o.falla ? Error::nuevo("sin papel") : Error();
            });
            EXPECT_EQ(t.desenlace, o.quiere) << c.nombre << ": " << o.id << " " << o.impresora << " " << o.ticket;
            EXPECT_EQ(static_cast<bool>(t.error), o.falla) << c.nombre;
        }
        EXPECT_EQ(impresiones, c.impresiones) << c.nombre;
    }
}

// What the file says after a restart: printed stays printed, a start with no
// outcome (a crash mid-delivery) is uncertain, a failure binds nothing, and a
// line torn by a power cut is skipped.
TEST(RegistroDeTickets, ElArchivoSobreviveAlReinicio) {
    prueba::CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "registro-de-tickets";
    {
        RegistroDeTickets r(ruta);
        ASSERT_FALSE(r.abrir());
        EXPECT_EQ(r.imprimirUnaVez("impreso", "Caja", "T1", [] { return Error(); }).desenlace, D::Impreso);
        EXPECT_EQ(r.imprimirUnaVez("fallido", "Caja", "T2", [] { return Error::nuevo("x"); }).desenlace, D::Fallo);
    }
    // A process killed after the start line and before the outcome, and a
    // power cut in the middle of the next line.
    std::string cortado;
    {
        RegistroDeTickets r(carpeta / "otro");
        ASSERT_FALSE(r.abrir());
        EXPECT_EQ(r.imprimirUnaVez("cortado", "Caja", "T3", [] { return Error(); }).desenlace, D::Impreso);
        std::string t = contenido(carpeta / "otro");
        cortado = t.substr(0, t.find('\n') + 1);
        ASSERT_EQ(cortado[0], 'E') << t;
    }
    {
        std::ofstream f(ruta, std::ios::app | std::ios::binary);
        f << cortado << "I 17";
    }
    RegistroDeTickets r(ruta);
    ASSERT_FALSE(r.abrir());
    int impresiones = 0;
    auto contar = [&] {
        ++impresiones;
        return Error();
    };
    EXPECT_EQ(r.imprimirUnaVez("impreso", "Caja", "T1", contar).desenlace, D::Repetido);
    EXPECT_EQ(r.imprimirUnaVez("impreso", "Caja", "otro", contar).desenlace, D::OtroTicket);
    EXPECT_EQ(r.imprimirUnaVez("cortado", "Caja", "T3", contar).desenlace, D::Incierto);
    EXPECT_EQ(r.imprimirUnaVez("cortado", "Caja", "T3", contar).desenlace, D::Incierto);
    EXPECT_EQ(r.imprimirUnaVez("fallido", "Caja", "T2", contar).desenlace, D::Impreso);
    EXPECT_EQ(impresiones, 1);
    // Compacted at the start: one line per id, and the torn one is gone.
    std::string t = contenido(ruta);
    EXPECT_EQ(t.find("I 17\n"), std::string::npos) << t;
    EXPECT_EQ(t.back(), '\n');
}

// Ten requests with one id at once: one delivery, and the other nine wait for
// it and share its outcome; when it fails, they fail with it.
TEST(RegistroDeTickets, PedidosSimultaneosConElMismoId) {
    for (bool falla : {false, true}) {
        prueba::CarpetaTemporal carpeta;
        RegistroDeTickets r(carpeta / "registro-de-tickets");
        ASSERT_FALSE(r.abrir());
        std::atomic<int> impresiones{0};
        std::promise<void> soltar;
        std::shared_future<void> soltada = soltar.get_future().share();
        std::vector<std::future<ResultadoDeTicket>> hilos;
        for (int i = 0; i < 10; ++i)
            hilos.push_back(std::async(std::launch::async, [&] {
                return r.imprimirUnaVez("mismo", "Caja", "T", [&] {
                    ++impresiones;
                    // Held until every request has arrived.
                    if (soltada.wait_for(10s) != std::future_status::ready) return Error::nuevo("la prueba no soltó");
                    return falla ? Error::nuevo("sin papel") : Error();
                });
            }));
        std::this_thread::sleep_for(200ms);
        soltar.set_value();
        int primeras = 0, repetidas = 0, fallidas = 0;
        for (auto& h : hilos) {
            ASSERT_EQ(h.wait_for(20s), std::future_status::ready);
            auto t = h.get();
            primeras += t.desenlace == D::Impreso;
            repetidas += t.desenlace == D::Repetido;
            if (t.desenlace == D::Fallo) {
                ++fallidas;
                EXPECT_EQ(t.error.texto(), "sin papel");
            }
        }
        EXPECT_EQ(impresiones.load(), 1);
        if (falla) {
            EXPECT_EQ(fallidas, 10);
        } else {
            EXPECT_EQ(primeras, 1);
            EXPECT_EQ(repetidas, 9);
        }
    }
}

// Ids are remembered for 24 hours: older ones are forgotten while running and
// dropped from the file when it is compacted at the start.
TEST(RegistroDeTickets, LasEntradasDeMasDe24HorasSeOlvidan) {
    prueba::CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "registro-de-tickets";
    RelojDePrueba reloj;
    int impresiones = 0;
    auto contar = [&] {
        ++impresiones;
        return Error();
    };
    {
        RegistroDeTickets r(ruta, reloj.reloj());
        ASSERT_FALSE(r.abrir());
        EXPECT_EQ(r.imprimirUnaVez("viejo", "Caja", "T", contar).desenlace, D::Impreso);
        *reloj.ms += 60'000;
        EXPECT_EQ(r.imprimirUnaVez("nuevo", "Caja", "T", contar).desenlace, D::Impreso);
        *reloj.ms += 24 * 3'600'000 - 60'001;
        EXPECT_EQ(r.imprimirUnaVez("viejo", "Caja", "T", contar).desenlace, D::Repetido);
        *reloj.ms += 1;
        EXPECT_EQ(r.imprimirUnaVez("nuevo", "Caja", "T", contar).desenlace, D::Repetido);
    }
    // 24 h after the first: it goes at the compaction, the second stays.
    RegistroDeTickets r(ruta, reloj.reloj());
    ASSERT_FALSE(r.abrir());
    std::string t = contenido(ruta);
    EXPECT_EQ(t.find(" viejo "), std::string::npos) << t;
    EXPECT_NE(t.find(" nuevo "), std::string::npos) << t;
    EXPECT_EQ(lineas(ruta), 1u) << t;
    EXPECT_EQ(r.imprimirUnaVez("nuevo", "Caja", "T", contar).desenlace, D::Repetido);
    EXPECT_EQ(r.imprimirUnaVez("viejo", "Caja", "otro", contar).desenlace, D::Impreso);
    EXPECT_EQ(impresiones, 3);
}

// A file with more ids than the bound keeps the newest ones.
TEST(RegistroDeTickets, ElArchivoTieneTope) {
    prueba::CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "registro-de-tickets";
    RelojDePrueba reloj;
    const std::string huella(64, 'a');
    {
        std::ofstream f(ruta, std::ios::binary);
        for (std::size_t i = 0; i < maximoDeIds + 5; ++i)
            f << "I " << (*reloj.ms - 3'600'000 + static_cast<std::int64_t>(i)) << " id" << i << ' ' << huella << '\n';
    }
    RegistroDeTickets r(ruta, reloj.reloj());
    ASSERT_FALSE(r.abrir());
    EXPECT_EQ(lineas(ruta), maximoDeIds);
    std::string t = contenido(ruta);
    EXPECT_EQ(t.find(" id4 "), std::string::npos);
    EXPECT_NE(t.find(" id5 "), std::string::npos);
}

// A record that cannot be written prints nothing, and says why.
TEST(RegistroDeTickets, SinArchivoNoSeImprime) {
    prueba::CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "registro-de-tickets";
    fs::create_directory(ruta);  // root writes anywhere, but not a file over a folder
    RegistroDeTickets r(ruta);
    EXPECT_TRUE(r.abrir());
    int impresiones = 0;
    auto t = r.imprimirUnaVez("a", "Caja", "T", [&] {
        ++impresiones;
        return Error();
    });
    EXPECT_EQ(t.desenlace, D::SinRegistro);
    EXPECT_NE(t.error.texto().find("registro-de-tickets"), std::string::npos) << t.error.texto();
    EXPECT_EQ(impresiones, 0);
    // Once the file can be written the record works again.
    fs::remove(ruta);
    EXPECT_EQ(r.imprimirUnaVez("a", "Caja", "T", [&] {
                   ++impresiones;
                   return Error();
               }).desenlace,
              D::Impreso);
    EXPECT_EQ(impresiones, 1);
}
