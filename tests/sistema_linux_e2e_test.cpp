// CUPS printers, against a real scheduler of the test's own and the real
// print service.
#include "impresion/sistema.h"

#include <cups/cups.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "ayuda.h"
#include "base/json.h"
#include "impresion/impresoras.h"
#include "impresion/pedido.h"
#include "servicio/http_servidor.h"
#include "servicio/servidor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

struct Salida {
    int estado = -1;
    std::string texto;  // standard output and error together
};

// Runs a program and waits for it.
Salida correr(const std::vector<std::string>& args) {
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], 2);
    posix_spawn_file_actions_addclose(&acciones, tubo[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int r = posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    close(tubo[1]);
    Salida s;
    char buf[4096];
    ssize_t n;
    while ((n = read(tubo[0], buf, sizeof buf)) > 0) s.texto.append(buf, static_cast<std::size_t>(n));
    close(tubo[0]);
    if (r != 0) return s;
    int st = 0;
    waitpid(pid, &st, 0);
    s.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

// The print service (corvel) running in the background.
class Programa {
public:
    explicit Programa(const std::vector<std::string>& args) {
        if (pipe2(tubo_, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_adddup2(&acciones, tubo_[1], 1);
        posix_spawn_file_actions_addclose(&acciones, tubo_[0]);
        std::vector<std::string> todos{PDV_CORVEL};
        todos.insert(todos.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const auto& a : todos) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PDV_CORVEL, &acciones, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&acciones);
        close(tubo_[1]);
        lector_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(tubo_[0], buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> l(m_);
                salida_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Programa() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (lector_.joinable()) lector_.join();
        close(tubo_[0]);
    }
    std::string salida() {
        std::lock_guard<std::mutex> l(m_);
        return salida_;
    }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Waits until the banner is complete.
    bool esperarBanner(std::chrono::milliseconds limite = 10s) {
        auto fin = Reloj::now() + limite;
        while (Reloj::now() < fin) {
            if (salida().find("Deja esta ventana abierta") != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    int tubo_[2] = {-1, -1};
    std::thread lector_;
    std::mutex m_;
    std::string salida_;
};

// Points libcups in this process and in its children at a scheduler.
void usarServidorCups(const std::string& servidor) {
    setenv("CUPS_SERVER", servidor.c_str(), 1);
    // A default chosen by the user's environment would hide the scheduler's.
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    cupsSetServer(nullptr);
}

// A scheduler of the test's own (tests/cups/cupsd-privado.sh): the
// computer's cupsd, if any, is never touched.
class CupsPrivado {
public:
    CupsPrivado() {
        // The backends run as the user lp and must reach the spool.
        std::filesystem::permissions(base_.ruta(), std::filesystem::perms(0755));
        Salida s = correr({"bash", std::string(PDV_FUENTES) + "/tests/cups/cupsd-privado.sh", "arrancar", carpeta()});
        arrancado_ = s.estado == 0;
        if (!arrancado_) std::fprintf(stderr, "%s", s.texto.c_str());
        usarServidorCups(carpeta() + "/cups.sock");
    }
    ~CupsPrivado() {
        (void)correr({"bash", std::string(PDV_FUENTES) + "/tests/cups/cupsd-privado.sh", "parar", carpeta()});
    }
    [[nodiscard]] bool arrancado() const { return arrancado_; }
    [[nodiscard]] std::string carpeta() const { return base_ / "cups"; }

    // A raw queue whose device is a TCP listener of the test.
    void crearCola(const std::string& nombre, int puerto) {
        Salida s =
            correr({"lpadmin", "-p", nombre, "-E", "-v", "socket://127.0.0.1:" + std::to_string(puerto), "-m", "raw"});
        ASSERT_EQ(s.estado, 0) << s.texto;
    }
    void orden(const std::vector<std::string>& args) {
        Salida s = correr(args);
        ASSERT_EQ(s.estado, 0) << s.texto;
    }
    // Jobs of a queue, finished ones included.
    int trabajos(const std::string& cola) {
        cups_job_t* t = nullptr;
        int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &t, cola.c_str(), 0, CUPS_WHICHJOBS_ALL);
        cupsFreeJobs(n, t);
        return n;
    }

private:
    prueba::CarpetaTemporal base_;
    bool arrancado_ = false;
};

struct EstadoLeido {
    std::vector<pdv::Impresora> impresoras;
    template <class V>
    void campos(V& v) {
        v("impresoras", impresoras);
    }
};

struct Entrada {
    std::string nombre, tipo;
    bool predeterminada;
    bool operator==(const Entrada&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entrada& e) {
    return o << "{" << e.nombre << ", " << e.tipo << ", " << e.predeterminada << "}";
}
std::vector<Entrada> entradas(const std::vector<pdv::Impresora>& l) {
    std::vector<Entrada> r;
    for (const auto& i : l) r.push_back({i.Nombre, i.Tipo, i.Predeterminada});
    return r;
}

std::string pedidoDeImpresion(const std::string& impresora, const std::string& datos) {
    pdv::PedidoDeImpresion p{impresora, pdv::aBase64(datos), {}};
    return pdv::json::escribir(p);
}

prueba::RespuestaHttp imprimirPorServicio(int puerto, const std::string& impresora, const std::string& datos) {
    return prueba::pedir(puerto, "POST", "/imprimir", {{"Content-Type", "application/json"}},
                         pedidoDeImpresion(impresora, datos));
}

// The print service on a free port with these network printers.
struct Servicio {
    prueba::CarpetaTemporal carpeta;
    int puerto = prueba::puertoLibre();
    std::unique_ptr<Programa> programa;

    explicit Servicio(const std::vector<pdv::ImpresoraDeRed>& red = {}, bool conCarpetaDePrueba = false) {
        pdv::Config c;
        c.Puerto = puerto;
        c.ImpresorasDeRed = red;
        if (conCarpetaDePrueba) c.CarpetaDePrueba = carpeta / "tickets";
        prueba::escribir(carpeta / "corvel.json", pdv::json::escribirArchivo(c));
        programa =
            std::make_unique<Programa>(std::vector<std::string>{"--corvel", "--config", carpeta / "corvel.json"});
    }
    bool listo() {
        auto fin = Reloj::now() + 10s;
        while (Reloj::now() < fin) {
            if (prueba::pedir(puerto, "GET", "/").estado == 200) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<Entrada> estado() {
        auto r = prueba::pedir(puerto, "GET", "/estado");
        EXPECT_EQ(r.estado, 200) << r.cuerpo;
        EstadoLeido e;
        EXPECT_FALSE(pdv::json::leer(r.cuerpo, e)) << r.cuerpo;
        return entradas(e.impresoras);
    }
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double milisegundosDesde(Reloj::time_point t) {
    return std::chrono::duration<double, std::milli>(Reloj::now() - t).count();
}

class SistemaCups : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cups.arrancado()); }
    CupsPrivado cups;
};

TEST_F(SistemaCups, ListaLasColasConLaPredeterminadaMarcada) {
    prueba::Receptor r;
    for (const char* n : {"Caja-B", "Cocina", "Caja-A"}) cups.crearCola(n, r.puerto());
    cups.orden({"lpadmin", "-d", "Cocina"});

    auto l = pdv::impresorasDelSistema();
    ASSERT_TRUE(l.ok()) << l.error().texto();
    EXPECT_EQ(entradas(*l),
              (std::vector<Entrada>{
                  {"Caja-A", "sistema", false}, {"Caja-B", "sistema", false}, {"Cocina", "sistema", true}}));

    // Through the service: network printers first, then the queues, then the test folder.
    Servicio s({{"Barra", "127.0.0.1:9"}}, true);
    ASSERT_TRUE(s.listo());
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Barra", "red", false},
                                                {"Caja-A", "sistema", false},
                                                {"Caja-B", "sistema", false},
                                                {"Cocina", "sistema", true},
                                                {"Archivo de prueba", "archivo", false}}));
    ASSERT_TRUE(s.programa->esperarBanner());
    EXPECT_NE(s.programa->salida().find("  impresora: Caja-A (sistema)\n  impresora: Caja-B (sistema)\n"
                                        "  impresora: Cocina (sistema)\n"),
              std::string::npos)
        << s.programa->salida();

    // Without a default queue nothing is marked; a new queue shows at once.
    cups.orden({"lpadmin", "-x", "Cocina"});
    cups.crearCola("Caja-C", r.puerto());
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Barra", "red", false},
                                                {"Caja-A", "sistema", false},
                                                {"Caja-B", "sistema", false},
                                                {"Caja-C", "sistema", false},
                                                {"Archivo de prueba", "archivo", false}}));

    // How long a listing takes with a running scheduler.
    std::vector<double> tiempos;
    for (int i = 0; i < 21; ++i) {
        auto t = Reloj::now();
        ASSERT_TRUE(pdv::impresorasDelSistema().ok());
        tiempos.push_back(milisegundosDesde(t));
    }
    std::printf("listar impresoras con cupsd: mediana %.2f ms\n", mediana(tiempos));
    RecordProperty("listar_con_cupsd_ms", std::to_string(mediana(tiempos)));
}

TEST_F(SistemaCups, ElTicketLlegaIntactoAlDispositivoDeLaCola) {
    prueba::Receptor r;
    cups.crearCola("Caja", r.puerto());
    Servicio s;
    ASSERT_TRUE(s.listo());

    const std::string ticket = prueba::ticketDePrueba();
    std::vector<double> tiempos;
    for (std::size_t i = 1; i <= 5; ++i) {
        auto t = Reloj::now();
        auto resp = imprimirPorServicio(s.puerto, "Caja", ticket);
        ASSERT_EQ(resp.estado, 200) << resp.cuerpo;
        ASSERT_TRUE(r.esperar(i)) << "el trabajo no llegó al dispositivo";
        tiempos.push_back(milisegundosDesde(t));
        ASSERT_EQ(r.conexiones()[i - 1], ticket);
    }
    std::printf("POST /imprimir hasta el último byte por CUPS: mediana %.1f ms\n", mediana(tiempos));
    RecordProperty("imprimir_por_cups_ms", std::to_string(mediana(tiempos)));

    // The job carries the ticket's name.
    cups_job_t* t = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &t, "Caja", 0, CUPS_WHICHJOBS_ALL);
    ASSERT_EQ(n, 5);
    EXPECT_STREQ(t[0].title, "Ticket punto de venta");
    EXPECT_EQ(t[0].size, static_cast<int>((ticket.size() + 1023) / 1024));
    cupsFreeJobs(n, t);
}

TEST_F(SistemaCups, UnTicketVacioNoCreaTrabajo) {
    prueba::Receptor r;
    cups.crearCola("Caja", r.puerto());
    EXPECT_FALSE(pdv::imprimirEnSistema("Caja", ""));
    EXPECT_EQ(cups.trabajos("Caja"), 0);
    // The count does see a job when there is one.
    EXPECT_FALSE(pdv::imprimirEnSistema("Caja", "x"));
    EXPECT_EQ(cups.trabajos("Caja"), 1);
    ASSERT_TRUE(r.esperar(1));
    EXPECT_EQ(r.conexiones(), std::vector<std::string>{"x"});
}

TEST_F(SistemaCups, UnaColaQueSeBorroDespuesDelCatalogoYaNoEsta) {
    prueba::Receptor r;
    cups.crearCola("Caja", r.puerto());
    Servicio s;
    ASSERT_TRUE(s.listo());
    ASSERT_EQ(s.estado(), (std::vector<Entrada>{{"Caja", "sistema", false}}));

    cups.orden({"lpadmin", "-x", "Caja"});
    auto resp = imprimirPorServicio(s.puerto, "Caja", "hola");
    EXPECT_EQ(resp.estado, 404) << resp.cuerpo;
    EXPECT_NE(resp.cuerpo.find("La impresora «Caja» ya no está en esta computadora."), std::string::npos)
        << resp.cuerpo;
}

TEST_F(SistemaCups, UnaImpresoraDeRedTapaALaColaDelMismoNombre) {
    prueba::Receptor cola, red;
    cups.crearCola("Caja", cola.puerto());
    Servicio s({{"Caja", "127.0.0.1:" + std::to_string(red.puerto())}});
    ASSERT_TRUE(s.listo());
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Caja", "red", false}, {"Caja", "sistema", false}}));

    auto resp = imprimirPorServicio(s.puerto, "Caja", "por la red");
    ASSERT_EQ(resp.estado, 200) << resp.cuerpo;
    ASSERT_TRUE(red.esperar(1));
    EXPECT_EQ(red.conexiones(), std::vector<std::string>{"por la red"});
    EXPECT_EQ(cups.trabajos("Caja"), 0);
    EXPECT_TRUE(cola.conexiones().empty());
}

TEST_F(SistemaCups, ErroresAlImprimir) {
    prueba::Receptor r;
    cups.crearCola("Rechaza", r.puerto());
    cups.orden({"cupsreject", "Rechaza"});

    struct Caso {
        std::string nombre;
        std::string comienzo;  // the error's text starts like this
    } casos[] = {
        {"No-existe", "CUPS no pudo abrir la impresora «No-existe»: "},
        {"Rechaza", "la impresora «Rechaza» no aceptó el trabajo: "},
        {std::string("Caja\0B", 6), "argumento no válido"},
    };
    for (const auto& c : casos) {
        pdv::Error e = pdv::imprimirEnSistema(c.nombre, "ticket");
        ASSERT_TRUE(e) << c.nombre;
        EXPECT_EQ(e.texto().rfind(c.comienzo, 0), 0u) << e.texto();
        // The reason follows the colon.
        if (c.comienzo.back() == ' ') {
            EXPECT_GT(e.texto().size(), c.comienzo.size()) << e.texto();
        }
    }
    EXPECT_EQ(cups.trabajos("Rechaza"), 0);
    EXPECT_TRUE(r.conexiones().empty());
}

// No scheduler: no system printers and no error, at once; the rest of the
// catalogue works as before.
// Reasons as a printer's driver reports them, set on the queue by the test.
void ponerRazones(const std::string& cola, const std::vector<const char*>& razones) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     cola.c_str());
    ipp_t* p = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", static_cast<int>(razones.size()),
                  nullptr, razones.data());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, p, "/admin/"));
    ASSERT_LE(cupsLastError(), IPP_STATUS_OK_CONFLICTING) << cupsLastErrorString();
}

const pdv::Impresora* buscar(const std::vector<pdv::Impresora>& l, const std::string& nombre) {
    for (const auto& i : l)
        if (i.Nombre == nombre) return &i;
    return nullptr;
}

TEST_F(SistemaCups, EstadoDeLaColaSegunSusRazones) {
    prueba::Receptor receptor;
    cups.crearCola("Mostrador", receptor.puerto());
    struct {
        std::vector<const char*> razones;
        const char* estado;
        bool pocoPapel;
    } casos[] = {
        {{"none"}, "lista", false},
        {{"media-empty-error"}, "sin_papel", false},
        {{"media-needed-report"}, "sin_papel", false},
        {{"door-open-error"}, "tapa_abierta", false},
        {{"cover-open-report"}, "tapa_abierta", false},
        {{"media-low-report"}, "lista", true},
        {{"offline-report"}, "fuera_de_linea", false},
        {{"marker-supply-empty-error", "media-low-warning"}, "error", true},
    };
    for (const auto& c : casos) {
        ponerRazones("Mostrador", c.razones);
        auto l = pdv::impresorasDelSistema(true);
        ASSERT_TRUE(l.ok()) << l.error().texto();
        const pdv::Impresora* i = buscar(*l, "Mostrador");
        ASSERT_TRUE(i);
        EXPECT_EQ(i->Estado, c.estado) << c.razones[0];
        EXPECT_EQ(i->PocoPapel, c.pocoPapel) << c.razones[0];
        EXPECT_EQ(i->EnCola, 0);
    }
}

TEST_F(SistemaCups, UnaColaEnPausaJuntaLosTicketsYLosCuenta) {
    prueba::Receptor receptor;
    cups.crearCola("Pausada", receptor.puerto());
    cups.crearCola("Andando", receptor.puerto());
    cups.orden({"cupsdisable", "Pausada"});
    ASSERT_FALSE(pdv::imprimirEnSistema("Pausada", "uno"));
    ASSERT_FALSE(pdv::imprimirEnSistema("Pausada", "dos"));
    Servicio s;
    ASSERT_TRUE(s.listo());
    auto r = prueba::pedir(s.puerto, "GET", "/estado");
    EstadoLeido e;
    ASSERT_FALSE(pdv::json::leer(r.cuerpo, e)) << r.cuerpo;
    const pdv::Impresora* pausada = buscar(e.impresoras, "Pausada");
    const pdv::Impresora* andando = buscar(e.impresoras, "Andando");
    ASSERT_TRUE(pausada && andando) << r.cuerpo;
    EXPECT_EQ(pausada->Estado, "fuera_de_linea");
    EXPECT_EQ(pausada->EnCola, 2) << r.cuerpo;
    EXPECT_EQ(andando->Estado, "lista");
    EXPECT_EQ(andando->EnCola, 0);
}

TEST(SistemaSinCups, NoHayImpresorasDelSistemaNiError) {
    prueba::CarpetaTemporal c;
    usarServidorCups(c / "no-hay-cupsd.sock");

    std::vector<double> tiempos;
    for (int i = 0; i < 21; ++i) {
        auto t = Reloj::now();
        auto l = pdv::impresorasDelSistema();
        tiempos.push_back(milisegundosDesde(t));
        ASSERT_TRUE(l.ok()) << l.error().texto();
        EXPECT_TRUE(l->empty());
    }
    std::printf("listar impresoras sin cupsd: mediana %.3f ms\n", mediana(tiempos));
    RecordProperty("listar_sin_cupsd_ms", std::to_string(mediana(tiempos)));
    EXPECT_LT(mediana(tiempos), 50.0);

    auto t = Reloj::now();
    prueba::Receptor red;
    Servicio s({{"Barra", "127.0.0.1:" + std::to_string(red.puerto())}}, true);
    ASSERT_TRUE(s.programa->esperarBanner());
    EXPECT_LT(milisegundosDesde(t), 3000.0);
    EXPECT_NE(s.programa->salida().find("  impresora: Barra (red)\n  impresora: Archivo de prueba (archivo)\n"),
              std::string::npos)
        << s.programa->salida();
    ASSERT_TRUE(s.listo());
    t = Reloj::now();
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Barra", "red", false}, {"Archivo de prueba", "archivo", false}}));
    EXPECT_LT(milisegundosDesde(t), 1000.0);
    auto resp = imprimirPorServicio(s.puerto, "Barra", "hola");
    EXPECT_EQ(resp.estado, 200) << resp.cuerpo;
}

// Sets environment variables for the life of the object; they are put back after.
class Entorno {
public:
    void poner(const char* nombre, const char* valor) {
        const char* antes = std::getenv(nombre);
        guardados_.push_back({nombre, antes ? std::optional<std::string>(antes) : std::nullopt});
        if (valor) setenv(nombre, valor, 1);
        else unsetenv(nombre);
    }
    ~Entorno() {
        for (auto it = guardados_.rbegin(); it != guardados_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> guardados_;
};

// libcups is loaded only when something names a scheduler: a client.conf
// of the user is enough, without CUPS_SERVER.
TEST_F(SistemaCups, ElClientConfDelUsuarioNombraAlPlanificador) {
    prueba::Receptor r;
    cups.crearCola("Caja", r.puerto());
    prueba::CarpetaTemporal casa, raiz;
    std::filesystem::create_directories(casa / ".cups");
    prueba::escribir(casa / ".cups/client.conf", "ServerName " + cups.carpeta() + "/cups.sock\n");
    Entorno e;
    e.poner("CUPS_SERVER", nullptr);
    e.poner("HOME", casa.ruta().c_str());
    e.poner("CUPS_SERVERROOT", raiz.ruta().c_str());

    Servicio s;
    ASSERT_TRUE(s.listo());
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Caja", "sistema", false}}));
}

// Without anything that names a scheduler the service lists no system
// printers and never loads libcups, nor libcurl, which it does not use: the
// forty libraries they bring would be most of its memory.
TEST(SistemaSinCups, SinPlanificadorNoSeCarganLibcupsNiLibcurl) {
    if (access("/run/cups/cups.sock", F_OK) == 0) GTEST_SKIP() << "this computer runs cupsd";
    prueba::CarpetaTemporal casa, raiz;
    Entorno e;
    e.poner("CUPS_SERVER", nullptr);
    e.poner("HOME", casa.ruta().c_str());
    e.poner("CUPS_SERVERROOT", raiz.ruta().c_str());

    Servicio s({}, true);
    ASSERT_TRUE(s.listo());
    EXPECT_EQ(s.estado(), (std::vector<Entrada>{{"Archivo de prueba", "archivo", false}}));
    std::ifstream f("/proc/" + std::to_string(s.programa->pid()) + "/maps");
    std::string mapas((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mapas.empty());
    EXPECT_EQ(mapas.find("libcups"), std::string::npos) << mapas;
    EXPECT_EQ(mapas.find("libcurl"), std::string::npos) << mapas;
}

// A scheduler that answers, but with a failure, is the listing's error.
TEST(SistemaSinCups, UnServidorQueRespondeConErrorEsUnErrorDeListado) {
    pdv::Enrutador e;
    e.agregar("POST", "/", [](pdv::Peticion& p, pdv::Respuesta& r) {
        (void)p.leerCuerpo(1 << 20);
        r.estado = 500;
        r.cuerpo = "roto";
    });
    auto s = pdv::ServidorHttp::escuchar("127.0.0.1", 0, e.comoManejador());
    ASSERT_TRUE(s.ok()) << s.error().texto();
    std::thread hilo([&] { (*s)->atender(); });
    usarServidorCups("127.0.0.1:" + std::to_string((*s)->puerto()));

    auto l = pdv::impresorasDelSistema();
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().texto().rfind("no se pudo leer la lista de impresoras: ", 0), 0u) << l.error().texto();
    EXPECT_GT(l.error().texto().size(), std::string("no se pudo leer la lista de impresoras: ").size());

    (*s)->detener();
    hilo.join();
}

// A scheduler that accepts and never answers holds the listing up for three
// seconds at most, connecting included, and says so.
TEST(SistemaSinCups, UnServidorQueNoRespondeNoDetieneElListado) {
    prueba::Receptor mudo(false);
    usarServidorCups("127.0.0.1:" + std::to_string(mudo.puerto()));
    auto t = Reloj::now();
    auto l = pdv::impresorasDelSistema();
    double ms = milisegundosDesde(t);
    std::printf("listar impresoras con un CUPS mudo: %.0f ms\n", ms);
    EXPECT_LT(ms, 3200.0);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().texto(), "no se pudo leer la lista de impresoras: CUPS no respondió a tiempo");
}

// A scheduler whose accept queue is full: the connection never completes,
// and the listing still ends within the three seconds.
TEST(SistemaSinCups, UnServidorQueNoAceptaNoDetieneElListado) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t largo = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo);
    std::vector<int> llenos;
    for (int i = 0; i < 4; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        llenos.push_back(c);
    }
    usarServidorCups("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    auto t = Reloj::now();
    auto l = pdv::impresorasDelSistema();
    double ms = milisegundosDesde(t);
    std::printf("listar impresoras con un CUPS que no acepta: %.0f ms\n", ms);
    EXPECT_LT(ms, 3200.0);
    EXPECT_TRUE(l.ok() ? l->empty() : true);
    for (int c : llenos) close(c);
    close(fd);
}

}  // namespace
