// The search with real broadcasts between test hosts: each test has a network
// namespace of its own with a bridge, and each branch server is the simulator
// running in a namespace of its own, cabled to the bridge.
#include <gtest/gtest.h>

#include "red.h"
#include "sucursal/busqueda.h"

using namespace pdv;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

namespace {

const std::string simulador = PDV_BINARIOS "/simulador-sucursal";

// Starts the simulator on a host and waits until it listens.
std::unique_ptr<prueba::ProcesoEnRed> sucursal(const prueba::Anfitrion& a, std::vector<std::string> opciones) {
    std::vector<std::string> argv{simulador, "--host", "0.0.0.0", "--puerto", "8080"};
    argv.insert(argv.end(), opciones.begin(), opciones.end());
    auto p = std::make_unique<prueba::ProcesoEnRed>(argv, a.pid());
    std::string l = p->linea();
    EXPECT_TRUE(l.starts_with("Simulador de la sucursal en")) << a.ip() << ": " << l;
    return p;
}

// The questions a simulator has reported so far (it writes one line each).
std::vector<std::string> preguntas(prueba::ProcesoEnRed& p) {
    std::vector<std::string> r;
    for (std::string l; !(l = p.linea(200ms)).empty();) r.push_back(l);
    return r;
}

}  // namespace

TEST(BusquedaEnRed, DestinosDeLasInterfacesDeVerdad) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    // A second cable with both ends here: one end up with several addresses,
    // the other down.
    prueba::ejecutarBien({"ip", "link", "add", "pdva", "type", "veth", "peer", "name", "pdvb"});
    prueba::ejecutarBien({"ip", "addr", "add", "192.168.50.23/24", "brd", "+", "dev", "pdva"});
    prueba::ejecutarBien({"ip", "addr", "add", "169.254.7.7/16", "brd", "+", "dev", "pdva"});
    prueba::ejecutarBien({"ip", "addr", "add", "10.77.0.9/24", "brd", "+", "dev", "pdva"});
    prueba::ejecutarBien({"ip", "addr", "add", "172.16.0.1/16", "brd", "+", "dev", "pdvb"});
    prueba::ejecutarBien({"ip", "link", "set", "pdva", "up"});
    // Loopback is skipped although it has 127.0.0.1/8; the same network on two
    // interfaces gives the same target twice.
    std::vector<std::string> esperado{"255.255.255.255", "10.77.0.255", "192.168.50.255", "10.77.0.255"};
    EXPECT_EQ(destinosDeBusqueda(), esperado);
}

TEST(BusquedaEnRed, SoloEnlaceLocalDaSoloLaDifusionLimitada) {
    REQUIERE_RED_PROPIA();
    prueba::ejecutarBien({"ip", "link", "add", "pdva", "type", "veth", "peer", "name", "pdvb"});
    prueba::ejecutarBien({"ip", "addr", "add", "169.254.20.30/16", "brd", "+", "dev", "pdva"});
    prueba::ejecutarBien({"ip", "link", "set", "pdva", "up"});
    prueba::ejecutarBien({"ip", "link", "set", "pdvb", "up"});
    EXPECT_EQ(destinosDeBusqueda(), std::vector<std::string>{"255.255.255.255"});
}

TEST(BusquedaEnRed, UnServidorOyeLasDosDifusionesYCuentaUnaVez) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion a("10.77.0.2/24");
    auto s = sucursal(a, {"--sucursal", "Centro"});
    auto destinos = destinosDeBusqueda();
    ASSERT_EQ(destinos, (std::vector<std::string>{"255.255.255.255", "10.77.0.255"}));
    auto antes = Reloj::now();
    auto r = buscarServidores(destinos, puertoDeBusqueda, 1s);
    auto tardo = Reloj::now() - antes;
    EXPECT_EQ(r, std::vector<std::string>{"http://10.77.0.2:8080"});
    auto p = preguntas(*s);
    ASSERT_EQ(p.size(), 2u) << testing::PrintToString(p);
    for (const auto& l : p) EXPECT_TRUE(l.starts_with("Pregunta de 10.77.0.1:")) << l;
    EXPECT_LT(tardo, 1s + 500ms);
}

TEST(BusquedaEnRed, SoloQuedanLosServidoresSanosEnOrdenDeTexto) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    struct Host {
        std::string cidr;
        std::vector<std::string> opciones;
    } hosts[] = {
        {"10.77.0.20/24", {}},
        {"10.77.0.100/24", {}},
        {"10.77.0.3/24", {"--respuesta", "puerto-cero"}},
        {"10.77.0.4/24", {"--respuesta", "puerto-texto"}},
        {"10.77.0.5/24", {"--respuesta", "otro-programa"}},
        {"10.77.0.6/24", {"--respuesta", "texto-extra"}},
        {"10.77.0.7/24", {"--retraso", "1500"}},  // after the wait
        {"10.77.0.8/24", {"--estado", "503"}},    // answers, but /salud fails
        {"10.77.0.9/24", {"--aplicacion", "Otra cosa"}},
        {"10.77.0.10/24", {"--busqueda", "0"}},  // a healthy web server that does not answer the question
    };
    std::vector<std::unique_ptr<prueba::Anfitrion>> anfitriones;
    std::vector<std::unique_ptr<prueba::ProcesoEnRed>> sims;
    for (const auto& h : hosts) {
        anfitriones.push_back(std::make_unique<prueba::Anfitrion>(h.cidr));
        sims.push_back(sucursal(*anfitriones.back(), h.opciones));
    }
    auto antes = Reloj::now();
    auto r = buscarServidores(destinosDeBusqueda(), puertoDeBusqueda, 1s);
    auto tardo = Reloj::now() - antes;
    EXPECT_EQ(r, (std::vector<std::string>{"http://10.77.0.100:8080", "http://10.77.0.20:8080"}));
    // Every simulator that answers heard both broadcasts; the late one answered after the wait.
    for (std::size_t i = 0; i + 1 < sims.size(); ++i) EXPECT_EQ(preguntas(*sims[i]).size(), 2u) << hosts[i].cidr;
    EXPECT_LT(tardo, 1s + 1s);
}

TEST(BusquedaEnRed, SinServidoresTerminaConLaEspera) {
    REQUIERE_RED_PROPIA();
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion a("10.77.0.2/24");  // a host on the network without the server
    auto antes = Reloj::now();
    auto r = buscarServidores(destinosDeBusqueda(), puertoDeBusqueda, 1s);
    auto tardo = Reloj::now() - antes;
    EXPECT_TRUE(r.empty());
    EXPECT_GE(tardo, 1s);
    EXPECT_LT(tardo, 1s + 250ms);
}

TEST(BusquedaEnRed, UnNombreQueNoSeResuelveSeSalta) {
    REQUIERE_RED_PROPIA();
    // Without a default route no name server can be reached from this
    // namespace, so the lookup fails at once.
    prueba::ponerPuente("10.77.0.1/24", false);
    prueba::Anfitrion a("10.77.0.2/24");
    auto s = sucursal(a, {});
    auto r = buscarServidores({"caja.invalid", "10.77.0.2"}, puertoDeBusqueda, 500ms);
    EXPECT_EQ(r, std::vector<std::string>{"http://10.77.0.2:8080"});
}
