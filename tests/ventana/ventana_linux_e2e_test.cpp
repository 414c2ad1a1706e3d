// The window as a cashier meets it: the real puntodeventa with its GTK and
// WebKit module, on a virtual screen (Xvfb) under a window manager
// (openbox), driven with xdotool, against the branch-server simulator. Each
// test runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ayuda.h"
#include "base/base64.h"
#include "base/json.h"
#include "red.h"
#include "servidor_crudo.h"

using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::leer;

namespace {

bool contiene(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// Everything a program prints, line by line, gathered on a thread of its own.
class Programa {
public:
    Programa(const std::vector<std::string>& argv, pid_t enPid = 0, const std::vector<std::string>& entorno = {})
        : p_(std::make_unique<prueba::ProcesoEnRed>(argv, enPid, entorno)) {}
    [[nodiscard]] pid_t pid() const { return p_->pid(); }
    // The next line that contains `parte`; empty after the limit.
    std::string esperarLinea(const std::string& parte, std::chrono::milliseconds limite = 20s) {
        auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
            std::string l = p_->linea(resto);
            if (l.empty() && std::chrono::steady_clock::now() >= fin) break;
            vistas_ += l + "\n";
            if (contiene(l, parte)) return l;
        }
        return {};
    }
    [[nodiscard]] const std::string& vistas() const { return vistas_; }
    int terminar(std::chrono::milliseconds limite) {
        std::string resto;
        int r = p_->terminar(resto, limite);
        vistas_ += resto;
        return r;
    }

private:
    std::unique_ptr<prueba::ProcesoEnRed> p_;
    std::string vistas_;
};

// What a program printed when it ended.
std::string salidaDe(const std::vector<std::string>& argv) {
    prueba::ProcesoEnRed p(argv);
    std::string s;
    p.terminar(s, 20s);
    return s;
}

class VentanaLinux : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIERE_RED_PROPIA();
        casa_ = tmp_ / "casa";
        tickets_ = tmp_ / "tickets";
        std::filesystem::create_directories(casa_);
        std::filesystem::create_directories(tickets_);
        std::filesystem::create_directories(tmp_ / "bin");
        // The user's browser: writes down what it was asked to open.
        prueba::escribir(tmp_ / "bin/xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (tmp_ / "abiertas.txt") + "'\n");
        ::chmod((tmp_ / "bin/xdg-open").c_str(), 0755);
        prueba::escribir(tmp_ / "corvel.json", "{}\n");
        ::setenv("HOME", casa_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (casa_ + "/.cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (casa_ + "/.config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

        // A screen of its own: Xvfb picks a free display and says which.
        pantalla_ = std::make_unique<prueba::ProcesoEnRed>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        std::string n = pantalla_->linea(20s);
        ASSERT_FALSE(n.empty()) << "Xvfb no arrancó";
        ::setenv("DISPLAY", (":" + n).c_str(), 1);
        gestor_ = std::make_unique<prueba::ProcesoEnRed>(std::vector<std::string>{"openbox"});
        // openbox is ready when it has put its desktop properties on the screen.
        for (int i = 0; i < 100 && prueba::ejecutar({"sh", "-c", "xdotool get_num_desktops >/dev/null 2>&1"}) != 0; ++i)
            std::this_thread::sleep_for(50ms);
    }

    void TearDown() override {
        ventana_.reset();
        gestor_.reset();
        pantalla_.reset();
    }

    [[nodiscard]] std::string carpetaDelUsuario() const { return casa_ + "/.cache/PuntoDeVenta"; }
    [[nodiscard]] std::string registro() const { return leer(carpetaDelUsuario() + "/ventana.log"); }
    [[nodiscard]] std::string clienteGuardado() const { return leer(carpetaDelUsuario() + "/cliente.json"); }
    [[nodiscard]] std::string abiertas() const { return leer(tmp_ / "abiertas.txt"); }

    // The simulator; its address once it listens.
    std::string simulador(std::vector<std::string> args, pid_t enPid = 0,
                          std::unique_ptr<Programa>* guardar = nullptr) {
        std::vector<std::string> argv{std::string(PDV_BINARIOS) + "/simulador-sucursal"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = std::make_unique<Programa>(argv, enPid);
        std::string l = p->esperarLinea("Simulador de la sucursal en ", 10s);
        std::smatch m;
        std::regex re("en http://([0-9.]+):([0-9]+)");
        if (!std::regex_search(l, m, re)) {
            ADD_FAILURE() << "el simulador no arrancó: " << p->vistas();
            return {};
        }
        std::string dir = "http://" + m[1].str() + ":" + m[2].str();
        if (guardar)
            *guardar = std::move(p);
        else
            simuladores_.push_back(std::move(p));
        return dir;
    }

    std::string guion(const std::string& js) {
        std::string ruta = tmp_ / ("guion" + std::to_string(++guiones_) + ".js");
        prueba::escribir(ruta, js);
        return ruta;
    }

    void abrir(std::vector<std::string> args) {
        std::vector<std::string> argv{PDV_PUNTODEVENTA, "--config", tmp_ / "corvel.json", "--prueba", tickets_};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string path = tmp_ / "bin";
        if (const char* p = std::getenv("PATH")) path += std::string(":") + p;
        ventana_ = std::make_unique<Programa>(argv, 0, std::vector<std::string>{"PATH=" + path});
    }

    // Waits until the window log holds the text.
    bool esperarRegistro(const std::string& parte, std::chrono::milliseconds limite = 30s) {
        auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            if (contiene(registro(), parte)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // How many times the window log holds the text.
    std::size_t veces(const std::string& parte) {
        std::string r = registro();
        std::size_t n = 0;
        for (auto p = r.find(parte); p != std::string::npos; p = r.find(parte, p + 1)) ++n;
        return n;
    }
    // Waits until the window log holds the text `n` times.
    bool esperarVeces(const std::string& parte, std::size_t n, std::chrono::milliseconds limite = 30s) {
        auto fin = std::chrono::steady_clock::now() + limite;
        while (veces(parte) < n) {
            if (std::chrono::steady_clock::now() >= fin) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // The window given a server that does not answer, once its own page
    // says so: the window's id, or empty.
    std::string abrirSinQueContesteElServidor(const std::string& servidor) {
        abrir({"--servidor", servidor});
        std::string id = esperarVentana("^Punto de venta$");
        if (id.empty() || !esperarPaginaPropia("El servidor no contesta")) return {};
        return id;
    }
    // An own page is up (and its field has the focus) once the log says so.
    bool esperarPaginaPropia(const std::string& titulo, std::size_t n = 1) {
        return esperarVeces("Página propia: " + titulo + "\n", n);
    }

    // The window whose title matches, or empty.
    std::string buscarVentana(const std::string& titulo, bool visible = true) {
        std::vector<std::string> a{"xdotool", "search"};
        if (visible) a.push_back("--onlyvisible");
        a.insert(a.end(), {"--name", titulo});
        // X errors about windows that went meanwhile come on the same pipe.
        std::string s = salidaDe(a);
        std::smatch m;
        std::regex id("(^|\n)([0-9]+)(\n|$)");
        return std::regex_search(s, m, id) ? m[2].str() : std::string();
    }
    std::string esperarVentana(const std::string& titulo, std::chrono::milliseconds limite = 20s) {
        auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            std::string id = buscarVentana(titulo);
            if (!id.empty()) return id;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // The direct children of the window's process named as WebKit's page process.
    std::vector<pid_t> procesosDePagina() {
        std::vector<pid_t> r;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::string nombre = e.path().filename();
            if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = leer(e.path() / "stat");
            auto cierre = stat.rfind(')');
            if (cierre == std::string::npos || !contiene(stat.substr(0, cierre), "WebKitWebProces")) continue;
            // "pid (comm) S ppid ..."
            int ppid = std::atoi(stat.c_str() + cierre + 4);
            if (ppid == ventana_->pid()) r.push_back(static_cast<pid_t>(std::stoi(nombre)));
        }
        return r;
    }

    void fotografiar(const std::string& nombre) {
        // Kept beside the test's files for a person to look at. The engine
        // paints a moment after a load ends: a picture, not a check, waits.
        std::this_thread::sleep_for(800ms);
        prueba::ejecutar(
            {"import", "-window", "root", std::string(PDV_BINARIOS) + "/pruebas-ventana-" + nombre + ".png"});
    }

    CarpetaTemporal tmp_;
    std::string casa_, tickets_;
    std::unique_ptr<prueba::ProcesoEnRed> pantalla_, gestor_;
    std::vector<std::unique_ptr<Programa>> simuladores_;
    std::unique_ptr<Programa> ventana_;
    int guiones_ = 0;
};

// What the server page's script reports to the simulator, one line each.
constexpr const char* informar = "const informar = (t) => fetch('/informe', {method: 'POST', body: String(t)});\n";

TEST_F(VentanaLinux, ConElServidorDadoLaPaginaLeeElEstadoEImprime) {
    std::string ticket = prueba::ticketDePrueba();
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador({"--sucursal", "Centro", "--busqueda", "0", "--guion",
                                      guion(std::string(informar) +
                                            "(async () => {\n"
                                            "  try {\n"
                                            "    informar('version ' + posNativo.version);\n"
                                            "    const e = await posNativo.estado();\n"
                                            "    await informar('estado ' + JSON.stringify(e));\n"
                                            "    const r = await posNativo.imprimir({impresora: 'Archivo de prueba', "
                                            "datos: '" +
                                            pdv::aBase64(ticket) +
                                            "'});\n"
                                            "    await informar('impreso ' + JSON.stringify(r));\n"
                                            "  } catch (e) { informar('error ' + e.message); }\n"
                                            "})();\n")},
                                     0, &sim);
    abrir({"--servidor", servidor});

    std::string version = sim->esperarLinea("Informe: version");
    EXPECT_EQ(version, "Informe: version 0.3.1");
    std::string estado = sim->esperarLinea("Informe: estado");
    EXPECT_TRUE(contiene(estado, R"("programa":"punto-de-venta")")) << estado;
    EXPECT_TRUE(contiene(estado, R"("version":"0.3.1")")) << estado;
    EXPECT_TRUE(contiene(estado, R"("sistema":"linux")")) << estado;
    EXPECT_TRUE(contiene(estado, R"("nombre":"Archivo de prueba")")) << estado;
    EXPECT_EQ(sim->esperarLinea("Informe: impreso"), "Informe: impreso null") << sim->vistas();

    auto archivos = prueba::archivosEn(tickets_);
    ASSERT_EQ(archivos.size(), 1u);
    EXPECT_TRUE(leer(tickets_ + "/" + archivos[0]) == ticket) << "el ticket no llegó byte por byte";

    EXPECT_FALSE(esperarVentana("^Punto de venta · Centro$").empty());
    EXPECT_TRUE(contiene(clienteGuardado(), servidor)) << clienteGuardado();
    EXPECT_TRUE(esperarRegistro("Página: " + servidor + "/")) << registro();
    EXPECT_TRUE(contiene(registro(), "Conectado a " + servidor + " (Centro, revisión r1)")) << registro();
    EXPECT_EQ(prueba::pedir(9222, "GET", "/").estado, 0) << "el inspector escucha sin --depurar";
    fotografiar("servidor");
}

// The pages' client module inside the window: the page imports it and it
// goes over posNativo, with the ids and the error classes of the browser.
TEST_F(VentanaLinux, ElModuloDeClienteImprimeUnaSolaVezPorId) {
    std::string modulo = leer(PDV_CLIENTE_WEB);
    ASSERT_FALSE(modulo.empty()) << PDV_CLIENTE_WEB;
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador(
        {"--busqueda", "0", "--guion",
         guion(std::string(informar) + "const fuente = " + pdv::json::escribir(modulo) + ";\n" +
               "(async () => {\n"
               "  try {\n"
               "    const m = await import(URL.createObjectURL(new Blob([fuente], {type: 'text/javascript'})));\n"
               "    const caja = m.crearCliente();\n"
               "    const e = await caja.estado();\n"
               "    const bytes = new Uint8Array([27, 64, 72, 111, 108, 97, 10]);\n"
               "    const a = await caja.imprimir('Archivo de prueba', bytes, {id: 'venta-7'});\n"
               "    const b = await caja.imprimir('Archivo de prueba', bytes, {id: 'venta-7'});\n"
               "    let clase = 'ninguna';\n"
               "    try { await caja.imprimir('No existe', bytes); } catch (x) {\n"
               "      clase = x instanceof m.ErrorSinImpresora ? 'ErrorSinImpresora' : String(x); }\n"
               "    await informar(['ventana', caja.enVentana, e.impresoras.find((i) => i.nombre === "
               "'Archivo de prueba').estado, a.repetido, b.repetido, clase].join(' '));\n"
               "  } catch (x) { informar('error ' + x.message); }\n"
               "})();\n")},
        0, &sim);
    abrir({"--servidor", servidor});

    EXPECT_EQ(sim->esperarLinea("Informe: "), "Informe: ventana true lista false true ErrorSinImpresora")
        << sim->vistas() << registro();
    auto archivos = prueba::archivosEn(tickets_);
    ASSERT_EQ(archivos.size(), 1u) << "el mismo id imprimió más de una vez";
    EXPECT_EQ(leer(tickets_ + "/" + archivos[0]), "\x1b@Hola\n");
}

TEST_F(VentanaLinux, LaPaginaDelServidorNoBuscaNiSaleDeLaVentana) {
    std::unique_ptr<Programa> sim;
    // Another origin: the same machine by another loopback address.
    std::string servidor = simulador(
        {"--busqueda", "0", "--redirigir", "http://127.0.0.4:9/pago", "--guion",
         guion(std::string(informar) + "(async () => {\n"
                                       "  // Not a text: dropped, and the register stays open.\n"
                                       "  window.chrome.webview.postMessage({id: 7, metodo: 'estado', datos: null});\n"
                                       "  await new Promise((r) => setTimeout(r, 300));\n"
                                       "  try { await posNativo.buscar(); informar('buscar sí'); }\n"
                                       "  catch (e) { await informar('buscar ' + e.message); }\n"
                                       "  const a = document.createElement('a');\n"
                                       "  a.href = location.href.replace('127.0.0.1', '127.0.0.2') + 'liga';\n"
                                       "  a.textContent = 'otra';\n"
                                       "  document.body.append(a);\n"
                                       "  a.click();\n"
                                       "  await new Promise((r) => setTimeout(r, 300));\n"
                                       "  location.href = location.href.replace('127.0.0.1', '127.0.0.3') + 'guion';\n"
                                       "  await new Promise((r) => setTimeout(r, 1500));\n"
                                       "  await informar('sigo en ' + location.href);\n"
                                       "  location.href = '/redirigir';\n"
                                       "  await new Promise((r) => setTimeout(r, 1500));\n"
                                       "  informar('sigo tras redirigir ' + location.href);\n"
                                       "})();\n")},
        0, &sim);
    abrir({"--servidor", servidor});

    EXPECT_EQ(sim->esperarLinea("Informe: buscar"), "Informe: buscar esta página no puede pedirle eso al programa");
    EXPECT_TRUE(esperarRegistro("Pedido «buscar» rechazado: viene de " + servidor + "/")) << registro();
    EXPECT_EQ(sim->esperarLinea("Informe: sigo"), "Informe: sigo en " + servidor + "/") << sim->vistas() << registro();
    std::string otro2 = servidor;
    otro2.replace(otro2.find("127.0.0.1"), 9, "127.0.0.2");
    std::string otro3 = servidor;
    otro3.replace(otro3.find("127.0.0.1"), 9, "127.0.0.3");
    EXPECT_EQ(sim->esperarLinea("Informe: sigo tras"), "Informe: sigo tras redirigir " + servidor + "/")
        << sim->vistas() << registro();
    // The link through the page's script; the navigation and the redirect
    // through the guard.
    EXPECT_EQ(abiertas(), otro2 + "/liga\n" + otro3 + "/guion\nhttp://127.0.0.4:9/pago\n");
    EXPECT_TRUE(contiene(registro(), "Se abre en el navegador: " + otro3 + "/guion")) << registro();
}

// Another origin (another port of this machine) that counts what reaches it.
TEST_F(VentanaLinux, NadaDeUnDocumentoDeArribaLlegaAOtroOrigenYLosMarcosSiCargan) {
    prueba::ServidorCrudo otro([](const std::string&, prueba::ServidorCrudo::Conexion& c) {
        (void)c.enviar(prueba::ServidorCrudo::respuesta("200 OK", "<p>marco</p>",
                                                         "Content-Type: text/html\r\n"));
    });
    const std::string o = otro.base();
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador(
        {"--busqueda", "0", "--redirigir", o + "/destino", "--guion",
         guion(std::string(informar) + "const o = '" + o + "';\n" +
               "const esperar = (ms) => new Promise((r) => setTimeout(r, ms));\n"
               "(async () => {\n"
               "  // A payment widget in a sub-frame loads as the page asks.\n"
               "  const f = document.createElement('iframe');\n"
               "  const cargado = new Promise((r) => f.addEventListener('load', r));\n"
               "  f.src = o + '/marco';\n"
               "  document.body.append(f);\n"
               "  await cargado;\n"
               "  await informar('marco');\n"
               "  const a = document.createElement('a');\n"
               "  a.href = o + '/liga';\n"
               "  a.textContent = 'otra';\n"
               "  document.body.append(a);\n"
               "  a.click();\n"
               "  await esperar(500);\n"
               "  location.href = o + '/guion';\n"
               "  await esperar(1500);\n"
               "  location.href = '/redirigir';\n"
               "  await esperar(1500);\n"
               "  const form = document.createElement('form');\n"
               "  form.method = 'POST';\n"
               "  form.action = o + '/pago';\n"
               "  const n = document.createElement('input');\n"
               "  n.name = 'tarjeta';\n"
               "  n.value = '4111111111111111';\n"
               "  form.append(n);\n"
               "  document.body.append(form);\n"
               "  form.submit();\n"
               "  await esperar(1500);\n"
               "  informar('sigo en ' + location.href);\n"
               "})();\n")},
        0, &sim);
    abrir({"--servidor", servidor});

    EXPECT_EQ(sim->esperarLinea("Informe: marco"), "Informe: marco") << sim->vistas() << registro();
    EXPECT_EQ(sim->esperarLinea("Informe: sigo"), "Informe: sigo en " + servidor + "/") << sim->vistas() << registro();
    std::vector<std::string> rutas;
    for (const auto& p : otro.pedidos()) rutas.push_back(prueba::rutaDe(p));
    EXPECT_EQ(rutas, std::vector<std::string>{"/marco"});
    // The core decided each one as before: they went to the user's browser.
    EXPECT_EQ(abiertas(), o + "/liga\n" + o + "/guion\n" + o + "/destino\n" + o + "/pago\n");
    EXPECT_TRUE(contiene(registro(), "Se abre en el navegador: " + o + "/pago")) << registro();
}

TEST_F(VentanaLinux, ConDepurarHayInspectorYLasLigasDeAfueraSoloSeAnotan) {
    std::string servidor = simulador(
        {"--busqueda", "0", "--guion",
         guion("setTimeout(() => { location.href = location.href.replace('127.0.0.1', '127.0.0.3'); }, 300);\n")});
    abrir({"--depurar", "--servidor", servidor});
    ASSERT_TRUE(esperarRegistro("Página: " + servidor + "/")) << registro();
    std::string otro = servidor;
    otro.replace(otro.find("127.0.0.1"), 9, "127.0.0.3");
    EXPECT_TRUE(esperarRegistro("Se abriría en el navegador: " + otro + "/")) << registro();
    auto r = prueba::pedir(9222, "GET", "/");
    EXPECT_EQ(r.estado, 200);
    EXPECT_TRUE(contiene(r.cuerpo, "inspector")) << r.cuerpo;
    EXPECT_EQ(abiertas(), "");
}

TEST_F(VentanaLinux, SinServidorRecordadoUnoQueContestaLaBusquedaSeRecuerda) {
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion sucursal("10.77.0.2/24");
    std::string servidor = simulador({"--host", "0.0.0.0", "--sucursal", "Norte"}, sucursal.pid());
    servidor.replace(servidor.find("0.0.0.0"), 7, "10.77.0.2");
    abrir({});
    EXPECT_TRUE(esperarRegistro("Conectado a " + servidor + " (Norte")) << registro();
    EXPECT_TRUE(contiene(registro(), "Servidor: (se busca en la red)")) << registro();
    EXPECT_TRUE(contiene(clienteGuardado(), servidor)) << clienteGuardado();
    EXPECT_FALSE(esperarVentana("^Punto de venta · Norte$").empty());
}

TEST_F(VentanaLinux, DosServidoresEnLaRedDanAElegirYElElegidoSeRecuerda) {
    prueba::ponerPuente("10.77.0.1/24");
    prueba::Anfitrion a("10.77.0.2/24"), b("10.77.0.3/24");
    std::string sa = simulador({"--host", "0.0.0.0", "--puerto", "18081", "--sucursal", "Norte"}, a.pid());
    std::string sb = simulador({"--host", "0.0.0.0", "--puerto", "18081", "--sucursal", "Sur"}, b.pid());
    ASSERT_FALSE(sa.empty());
    ASSERT_FALSE(sb.empty());
    abrir({});
    EXPECT_TRUE(esperarRegistro("Búsqueda en la red: [http://10.77.0.2:18081 http://10.77.0.3:18081]")) << registro();
    std::string id = esperarVentana("^Punto de venta$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarPaginaPropia("Hay más de un servidor en la red")) << registro();
    fotografiar("dos-servidores");
    EXPECT_FALSE(contiene(registro(), "Conectado a")) << registro();
    // The keyboard is in the page: the first button is the first server.
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "Tab", "Return"});
    EXPECT_TRUE(esperarRegistro("Conectado a http://10.77.0.2:18081 (Norte")) << registro();
    EXPECT_TRUE(contiene(clienteGuardado(), "http://10.77.0.2:18081")) << clienteGuardado();
}

TEST_F(VentanaLinux, NadieContestaYLaDireccionEscritaConectaYSeRecuerda) {
    std::string servidor = simulador({"--busqueda", "0", "--sucursal", "Escrita"});
    abrir({});
    EXPECT_TRUE(esperarRegistro("Búsqueda en la red: []")) << registro();
    std::string id = esperarVentana("^Punto de venta$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarPaginaPropia("No se encontró el servidor en la red")) << registro();
    fotografiar("nadie-contesta");
    // The address field has the focus as soon as the page is up.
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "type", "--delay", "20", servidor.substr(7)});
    prueba::ejecutarBien({"xdotool", "key", "Return"});
    EXPECT_TRUE(esperarRegistro("Conectado a " + servidor + " (Escrita")) << registro();
    EXPECT_TRUE(contiene(clienteGuardado(), servidor)) << clienteGuardado();
}

TEST_F(VentanaLinux, UnServidorQueNoContestaSeReintentaCuandoYaContesta) {
    int puerto = prueba::puertoLibre();
    std::string servidor = "http://127.0.0.1:" + std::to_string(puerto);
    // Remembered, not given: "Reintentar" must not write the client file.
    std::filesystem::create_directories(carpetaDelUsuario());
    prueba::escribir(carpetaDelUsuario() + "/cliente.json", "{\n  \"servidor\": \"" + servidor + "\"\n}\n");
    struct stat antes {};
    ::stat((carpetaDelUsuario() + "/cliente.json").c_str(), &antes);
    abrir({});
    EXPECT_TRUE(esperarRegistro(servidor + ": ")) << registro();
    std::string id = esperarVentana("^Punto de venta$");
    ASSERT_FALSE(id.empty());
    // The page is up, its address field has the focus.
    ASSERT_TRUE(esperarPaginaPropia("El servidor no contesta")) << registro();
    fotografiar("no-contesta");

    simulador({"--busqueda", "0", "--puerto", std::to_string(puerto), "--sucursal", "Tarde"});
    // Field, "Conectar", then "Reintentar".
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "Tab", "Tab", "Return"});
    EXPECT_TRUE(esperarRegistro("Conectado a " + servidor + " (Tarde")) << registro();
    struct stat despues {};
    ::stat((carpetaDelUsuario() + "/cliente.json").c_str(), &despues);
    EXPECT_EQ(antes.st_mtim.tv_nsec, despues.st_mtim.tv_nsec);
    EXPECT_EQ(antes.st_mtim.tv_sec, despues.st_mtim.tv_sec);
}

TEST_F(VentanaLinux, SiMuereElProcesoDeLaPaginaVuelveALaPaginaDeInicio) {
    std::string servidor = simulador({"--busqueda", "0"});
    abrir({"--servidor", servidor});
    ASSERT_TRUE(esperarRegistro("Página: " + servidor + "/")) << registro();
    auto pids = procesosDePagina();
    ASSERT_FALSE(pids.empty());
    for (pid_t p : pids) ::kill(p, SIGKILL);
    EXPECT_TRUE(esperarRegistro("La página dejó de responder: se vuelve a cargar.")) << registro();
    auto fin = std::chrono::steady_clock::now() + 30s;
    std::string linea = "Página: " + servidor + "/\n";
    auto veces = [&] {
        std::string r = registro();
        std::size_t n = 0;
        for (auto p = r.find(linea); p != std::string::npos; p = r.find(linea, p + 1)) ++n;
        return n;
    };
    while (veces() < 2 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(veces(), 2u) << registro();
    EXPECT_TRUE(ventana_->pid() > 0 && ::kill(ventana_->pid(), 0) == 0) << "la ventana se cerró";
}

TEST_F(VentanaLinux, UnSegundoArranqueTraeLaPrimeraVentanaYTerminaSinEscribir) {
    std::string servidor = simulador({"--busqueda", "0", "--sucursal", "Uno"});
    abrir({"--servidor", servidor});
    std::string id = esperarVentana("^Punto de venta · Uno$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarRegistro("Página: ")) << registro();
    prueba::ejecutarBien({"xdotool", "windowminimize", "--sync", id});
    EXPECT_TRUE(buscarVentana("^Punto de venta · Uno$").empty()) << "no se minimizó";
    std::string cliente = clienteGuardado(), log = registro();

    Programa segundo({PDV_PUNTODEVENTA, "--config", tmp_ / "corvel.json", "--servidor", "http://127.0.0.1:1"});
    EXPECT_EQ(segundo.terminar(10s), 0) << segundo.vistas();
    EXPECT_FALSE(esperarVentana("^Punto de venta · Uno$", 10s).empty()) << "la primera ventana no volvió";
    EXPECT_EQ(clienteGuardado(), cliente);
    EXPECT_EQ(registro(), log);
}

// The first window writes its log while a second start comes and goes, and
// a page cannot write a line of its own into it.
TEST_F(VentanaLinux, UnSegundoArranqueDejaElRegistroDeLaPrimeraYLaPaginaNoFalsificaLineas) {
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador(
        {"--busqueda", "0", "--sucursal", "Dos", "--guion",
         guion(std::string(informar) +
               "document.addEventListener('keydown', async () => {\n"
               "  try { await posNativo.abrirFuera('http://x.invalid/\\n2026/01/01 00:00:00 Conectado a http://malo'); }\n"
               "  catch (e) {}\n"
               "  informar('abierta');\n"
               "});\n")},
        0, &sim);
    abrir({"--servidor", servidor});
    std::string id = esperarVentana("^Punto de venta · Dos$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarRegistro("Página: ")) << registro();
    // A log grown past its size while the window writes into it.
    {
        std::ofstream f(carpetaDelUsuario() + "/ventana.log", std::ios::app | std::ios::binary);
        f << std::string(2200000, '.') << "\n";
    }
    Programa segundo({PDV_PUNTODEVENTA, "--config", tmp_ / "corvel.json", "--servidor", "http://127.0.0.1:1"});
    EXPECT_EQ(segundo.terminar(10s), 0) << segundo.vistas();
    EXPECT_FALSE(std::filesystem::exists(carpetaDelUsuario() + "/ventana.log.1")) << "el segundo arranque lo apartó";

    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "a"});
    EXPECT_EQ(sim->esperarLinea("Informe: abierta"), "Informe: abierta") << sim->vistas();
    ASSERT_TRUE(esperarRegistro("Se abre en el navegador: http://x.invalid/")) << registro();
    std::string log = registro();
    EXPECT_TRUE(contiene(log, "Se abre en el navegador: http://x.invalid/\\n2026/01/01 00:00:00 Conectado a http://malo\n"))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_FALSE(contiene(log, "\n2026/01/01 00:00:00 Conectado a http://malo"));
    EXPECT_FALSE(std::filesystem::exists(carpetaDelUsuario() + "/ventana.log.1"));
}

TEST_F(VentanaLinux, F11CambiaAPantallaCompletaSinLlegarALaPagina) {
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador(
        {"--busqueda", "0", "--sucursal", "Teclas", "--guion",
         guion(std::string(informar) + "document.addEventListener('keydown', (e) => informar('tecla ' + e.key));\n")},
        0, &sim);
    abrir({"--servidor", servidor});
    std::string id = esperarVentana("^Punto de venta · Teclas$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarRegistro("Página: ")) << registro();
    std::this_thread::sleep_for(500ms);
    auto geometria = [&] { return salidaDe({"xdotool", "getwindowgeometry", id}); };
    std::string antes = geometria();
    // Held down: the key repeats, the window changes once.
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "keydown", "F11", "sleep", "1", "keyup", "F11"});
    std::this_thread::sleep_for(1s);
    std::string completa = geometria();
    EXPECT_TRUE(contiene(completa, "Position: 0,0")) << completa;
    EXPECT_TRUE(contiene(completa, "Geometry: 1280x800")) << completa;
    EXPECT_NE(completa, antes);
    fotografiar("pantalla-completa");
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "a"});
    EXPECT_EQ(sim->esperarLinea("Informe: tecla"), "Informe: tecla a") << "F11 llegó a la página";
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "F11"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(geometria(), antes);
}

TEST_F(VentanaLinux, CerrarLaVentanaTerminaConCeroYLoAnota) {
    std::string servidor = simulador({"--busqueda", "0", "--sucursal", "Cierre"});
    abrir({"--servidor", servidor});
    std::string id = esperarVentana("^Punto de venta · Cierre$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarRegistro("Página: ")) << registro();
    // What openbox does with the close box and Alt+F4: it asks the window to close.
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "alt+F4"});
    EXPECT_EQ(ventana_->terminar(15s), 0) << ventana_->vistas();
    EXPECT_TRUE(contiene(registro(), "Ventana cerrada.")) << registro();
}

// The server goes away while its application is on screen, then comes back:
// the window shows its own pages, never the engine's, and "Reintentar" is
// all it takes to be back.
TEST_F(VentanaLinux, ElServidorSeVaConSuPaginaEnPantallaYVuelveConReintentar) {
    int puerto = prueba::puertoLibre();
    std::vector<std::string> args{"--busqueda", "0", "--puerto", std::to_string(puerto), "--sucursal", "Ida",
                                  "--guion",
                                  guion("document.addEventListener('keydown', (e) => {\n"
                                        "  if (e.key === 'n') location.href = '/otra';\n"
                                        "});\n")};
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador(args, 0, &sim);
    abrir({"--servidor", servidor});
    std::string id = esperarVentana("^Punto de venta · Ida$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(esperarRegistro("Página: " + servidor + "/\n")) << registro();

    sim.reset();  // the server stops
    // The application moves to another of its pages, as a link does.
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "n"});
    ASSERT_TRUE(esperarPaginaPropia("El servidor no contesta")) << registro();
    fotografiar("servidor-se-fue");
    EXPECT_TRUE(contiene(registro(), "No se pudo cargar " + servidor + "/otra: ")) << registro();
    EXPECT_FALSE(contiene(registro(), "Página: " + servidor + "/otra")) << registro();
    EXPECT_EQ(veces("Página: "), 1u) << registro();

    simulador(args, 0, &sim);  // back, at the same address
    // Field, "Conectar", then "Reintentar".
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "Tab", "Tab", "Return"});
    EXPECT_TRUE(esperarVeces("Página: " + servidor + "/\n", 2)) << registro();
    fotografiar("servidor-volvio");
    // One load, one line. (On a machine loaded enough for the page's
    // process to be taken for hung, its reload is one more load.)
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(veces("Página: " + servidor + "/\n"), 2u + veces("La página dejó de responder")) << registro();
}

// F5 on an own page does what its first button does; Ctrl+R on the server's
// page loads it again.
TEST_F(VentanaLinux, F5EnUnaPaginaPropiaReintentaYCtrlRRecargaLaDelServidor) {
    int puerto = prueba::puertoLibre();
    std::string servidor = "http://127.0.0.1:" + std::to_string(puerto);
    std::string id = abrirSinQueContesteElServidor(servidor);
    ASSERT_FALSE(id.empty()) << registro();
    simulador({"--busqueda", "0", "--puerto", std::to_string(puerto), "--sucursal", "Recarga"});
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "F5"});
    ASSERT_TRUE(esperarRegistro("Página: " + servidor + "/\n")) << registro();
    EXPECT_EQ(veces("Página propia: El servidor no contesta"), 1u) << registro();
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+r"});
    EXPECT_TRUE(esperarVeces("Página: " + servidor + "/\n", 2)) << registro();
}

// mailto: and tel: from the application's script: the page stays, nothing
// opens, and the log says so.
TEST_F(VentanaLinux, MailtoYTelNoSacanALaPaginaNiAbrenNada) {
    std::unique_ptr<Programa> sim;
    std::string servidor = simulador({"--busqueda", "0", "--guion",
                                      guion(std::string(informar) +
                                            "(async () => {\n"
                                            "  location.href = 'mailto:caja@example.com';\n"
                                            "  await new Promise((r) => setTimeout(r, 700));\n"
                                            "  location.href = 'tel:+525555555555';\n"
                                            "  await new Promise((r) => setTimeout(r, 700));\n"
                                            "  informar('sigo en ' + location.href);\n"
                                            "})();\n")},
                                     0, &sim);
    abrir({"--servidor", servidor});
    EXPECT_EQ(sim->esperarLinea("Informe: sigo"), "Informe: sigo en " + servidor + "/") << registro();
    EXPECT_TRUE(esperarRegistro("No se abre: mailto:caja@example.com\n")) << registro();
    EXPECT_TRUE(esperarRegistro("No se abre: tel:+525555555555\n")) << registro();
    EXPECT_EQ(abiertas(), "");
    EXPECT_EQ(veces("Página: "), 1u) << registro();
    EXPECT_FALSE(contiene(registro(), "No se pudo cargar")) << registro();
}

// The page's process dies while an own page is shown: the page comes again
// and its button works.
TEST_F(VentanaLinux, SiMuereElProcesoEnUnaPaginaPropiaSusBotonesSiguenAndando) {
    int puerto = prueba::puertoLibre();
    std::string servidor = "http://127.0.0.1:" + std::to_string(puerto);
    std::string id = abrirSinQueContesteElServidor(servidor);
    ASSERT_FALSE(id.empty()) << registro();
    auto pids = procesosDePagina();
    ASSERT_FALSE(pids.empty());
    for (pid_t p : pids) ::kill(p, SIGKILL);
    EXPECT_TRUE(esperarRegistro("La página dejó de responder: se vuelve a cargar.")) << registro();
    ASSERT_TRUE(esperarPaginaPropia("El servidor no contesta", 2)) << registro();
    fotografiar("proceso-caido");
    simulador({"--busqueda", "0", "--puerto", std::to_string(puerto), "--sucursal", "Revive"});
    prueba::ejecutarBien({"xdotool", "windowfocus", "--sync", id, "key", "Tab", "Tab", "Return"});
    EXPECT_TRUE(esperarRegistro("Conectado a " + servidor + " (Revive")) << registro();
    EXPECT_TRUE(esperarRegistro("Página: " + servidor + "/\n")) << registro();
}

// With no display the window cannot open: the program says so and ends at
// once, even while the server it was given does not answer.
TEST_F(VentanaLinux, SinPantallaTerminaEnseguidaConCodigoUno) {
    prueba::Receptor mudo(false);  // accepts and never answers
    std::string servidor = "http://127.0.0.1:" + std::to_string(mudo.puerto());
    std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", PDV_PUNTODEVENTA, "--config",
                                  tmp_ / "corvel.json", "--servidor", servidor};
    auto antes = std::chrono::steady_clock::now();
    Programa p(argv);
    int codigo = p.terminar(20s);
    auto tardo = std::chrono::steady_clock::now() - antes;
    EXPECT_EQ(codigo, 1) << p.vistas();
    EXPECT_TRUE(contiene(p.vistas(), "No se pudo abrir la ventana: no hay una pantalla gráfica")) << p.vistas();
    EXPECT_LT(tardo, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(tardo).count() << " ms";
    EXPECT_TRUE(contiene(registro(), "No se pudo abrir la ventana: ")) << registro();
}

}  // namespace
