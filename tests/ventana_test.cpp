// The window record on the stand-in host: the UI thread's queue, the start
// sequence, the window log and the handlers of the engine's events.
#include "ventana/ventana.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "ayuda.h"
#include "plataforma/registro.h"
#include "sucursal/direcciones.h"
#include "ventana/conexion.h"
#include "ventana/puente_script.h"
#include "ventana_de_prueba.h"

using namespace pdv;
using namespace prueba;
using namespace std::chrono_literals;

namespace {

// ---- Queue ----

TEST(Cola, CierresDeDosTareasEnElOrdenDeSusLlamadasYEnUnLote) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    // Hold the UI thread so that everything queued meanwhile is waiting at once.
    std::promise<void> ocupado, soltar;
    auto suelto = soltar.get_future().share();
    std::thread bloqueo([&] {
        a.enUI([&] {
            ocupado.set_value();
            suelto.wait();
        });
    });
    ocupado.get_future().wait();

    std::mutex orden, m;
    int siguiente = 0;
    std::vector<int> corridos;
    std::vector<int> lotes;
    std::promise<void> todos;
    auto tarea = [&] {
        for (int i = 0; i < 50; ++i) {
            std::lock_guard g(orden);
            int n = siguiente++;
            v->enHilo([&, n] {
                // The host's lock is taken before ours, never inside it: the
                // wait below holds ours.
                int lote = a.lotes();
                std::lock_guard l(m);
                corridos.push_back(n);
                lotes.push_back(lote);
                if (corridos.size() == 100) todos.set_value();
            });
        }
    };
    std::thread t1(tarea), t2(tarea);
    t1.join();
    t2.join();
    soltar.set_value();
    bloqueo.join();
    ASSERT_EQ(todos.get_future().wait_for(20s), std::future_status::ready) << "las 100 tareas no corrieron en 20 s";
    std::lock_guard l(m);
    ASSERT_EQ(corridos.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(corridos[i], i);
    // The first wake-up ran all of them; the 99 others found the queue empty.
    for (int lote : lotes) EXPECT_EQ(lote, lotes.front());
}

TEST(Cola, UnCierreQueEncolaOtroLoVeCorrerDespuesEnOtroLote) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    std::mutex m;
    std::vector<std::string> pasos;
    int lotePadre = 0, loteHijo = 0;
    auto anotar = [&](std::string s) {
        std::lock_guard l(m);
        pasos.push_back(std::move(s));
    };
    // The UI thread waits in a first closure until both are queued, so they
    // share a batch whatever the scheduler does.
    std::promise<void> soltar;
    auto suelto = soltar.get_future().share();
    v->enHilo([suelto] { suelto.wait(); });
    v->enHilo([&] {
        lotePadre = a.lotes();
        anotar("padre");
        v->enHilo([&] {
            // Written before the step is noted: the test reads it once it sees four steps.
            loteHijo = a.lotes();
            anotar("hijo");
        });
        // A closure may take the window's lock: nothing holds it while closures run.
        EXPECT_EQ(v->servidorActual(), "");
        anotar("fin del padre");
    });
    v->enHilo([&] { anotar("hermano"); });
    soltar.set_value();
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard l(m);
            if (pasos.size() == 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pasos, (std::vector<std::string>{"padre", "fin del padre", "hermano", "hijo"}));
    EXPECT_GT(loteHijo, lotePadre);
}

TEST(Cola, TituloYPaginaPropiaPasanPorElHiloDeLaVentana) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    EXPECT_FALSE(v->propia());
    PaginaPropia p;
    p.Titulo = "Hola <b>";
    v->mostrar(p);
    v->ponerTitulo("Punto de venta \u00b7 Centro");
    ASSERT_FALSE(a.esperarLlamada("ponerTitulo").empty());
    auto ls = a.llamadas();
    ASSERT_EQ(ls.size(), 3u);  // crear, mostrarHtml, ponerTitulo
    EXPECT_EQ(ls[1].que, "mostrarHtml");
    EXPECT_EQ(ls[1].valor, HTML(p));
    EXPECT_EQ(ls[2].valor, "Punto de venta \u00b7 Centro");
    EXPECT_TRUE(v->propia());
    EXPECT_TRUE(a.fueraDelHilo().empty());
}

// ---- Log ----

TEST(Registro, SeApartaSoloSiPasaDeDosMiB) {
    struct Caso {
        std::uintmax_t tam;
        bool apartado;
    };
    for (Caso c : {Caso{2097152, false}, Caso{2097153, true}}) {
        SCOPED_TRACE(c.tam);
        CarpetaTemporal t;
        std::string carpeta = t / "usuario";
        std::filesystem::create_directories(carpeta);
        escribir(carpeta + "/ventana.log", std::string(c.tam, 'x'));
        escribir(carpeta + "/ventana.log.1", "generación anterior");
        abrirRegistro(carpeta)->anotar("Ventana cerrada.");
        std::string log = leer(carpeta + "/ventana.log");
        std::string viejo = leer(carpeta + "/ventana.log.1");
        if (c.apartado) {
            EXPECT_EQ(viejo.size(), c.tam);
            // A new log with one dated line: "YYYY/MM/DD hh:mm:ss Ventana cerrada.\n".
            ASSERT_EQ(log.size(), 37u);
            EXPECT_EQ(log.substr(19), " Ventana cerrada.\n");
            EXPECT_EQ(log[4], '/');
            EXPECT_EQ(log[13], ':');
        } else {
            EXPECT_EQ(viejo, "generación anterior");
            EXPECT_EQ(log.size(), c.tam + 37);
        }
    }
}

TEST(Registro, CreaLaCarpetaYSinArchivoPosibleNoGuardaNadaNiFalla) {
    CarpetaTemporal t;
    abrirRegistro(t / "a/b/c")->anotar("uno\n");
    EXPECT_EQ(leer(t / "a/b/c/ventana.log").substr(19), " uno\n");
    // A file where the folder should be: the log keeps nothing.
    escribir(t / "archivo", "x");
    abrirRegistro(t / "archivo")->anotar("nada");
    EXPECT_EQ(leer(t / "archivo"), "x");
}

// Each line of a log without its date ("YYYY/MM/DD hh:mm:ss ").
std::vector<std::string> sinFechas(const std::string& log) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < log.size()) {
        std::size_t f = log.find('\n', i);
        if (f == std::string::npos) f = log.size();
        r.push_back(log.substr(i + 20, f - i - 20));
        i = f + 1;
    }
    return r;
}

TEST(Registro, LosValoresNoEmpiezanLineasPropias) {
    struct Caso {
        std::string valor, escrito;
    };
    std::vector<Caso> casos = {
        {"http://x/\n2026/01/01 00:00:00 Conectado a http://malo", "http://x/\\n2026/01/01 00:00:00 Conectado a http://malo"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("a\0b\x1b[2Jc\x7f", 9), "a\\x00b\\x1B[2Jc\\x7F"},
        {"nel\xc2\x85 sep\xe2\x80\xa8 par\xe2\x80\xa9", "nel\\u0085 sep\\u2028 par\\u2029"},
        // Text that only looks like an escape, paths and accents stay.
        {"C:\\Users\\caja\\n ñandú € \xe2\x80\xa6", "C:\\Users\\caja\\n ñandú € \xe2\x80\xa6"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.escrito);
        EXPECT_EQ(escaparParaElRegistro(c.valor), c.escrito);
        CarpetaTemporal t;
        abrirRegistro(t.ruta())->anotarf("Se abre en el navegador: %s", c.valor);
        EXPECT_EQ(sinFechas(leer(t / "ventana.log")),
                  std::vector<std::string>{"Se abre en el navegador: " + c.escrito});
    }
}

TEST(Registro, LasLineasRepetidasSeJuntanEnUna) {
    CarpetaTemporal t;
    {
        auto r = abrirRegistro(t.ruta());
        for (int i = 0; i < 100000; ++i) r->anotar("Pedido «x» rechazado: viene de http://otro/");
        r->anotar("b");
        r->anotar("c");
        r->anotar("c");
        r->anotar("d");
        r->anotar("d");
        r->anotar("d");
        // The process's own lines come dated through escribirLinea.
        r->escribirLinea(fechaYHora() + " d\n");
    }  // the last repeats are written when the log closes
    EXPECT_EQ(sinFechas(leer(t / "ventana.log")),
              (std::vector<std::string>{"Pedido «x» rechazado: viene de http://otro/",
                                        "Pedido «x» rechazado: viene de http://otro/",
                                        "Pedido «x» rechazado: viene de http://otro/ (se repitió 99998 veces)", "b",
                                        "c", "c", "d", "d", "d (se repitió 2 veces)"}));
}

TEST(Registro, NingunArchivoPasaDelTopeMasUnaLinea) {
    CarpetaTemporal t;
    escribir(t / "ventana.log.1", "generación anterior");
    {
        auto r = abrirRegistro(t.ruta());
        // Lines that never repeat and are too long: each one is cut.
        for (int i = 0; i < 1500; ++i) r->anotarf("%d %s", i, std::string(10000, 'x'));
    }
    std::string log = leer(t / "ventana.log"), viejo = leer(t / "ventana.log.1");
    const std::uintmax_t linea = 20 + 4 * largoMaximoDeLinea + std::string("…\n").size();
    EXPECT_GT(viejo.size(), tamanoMaximoDelRegistro);
    EXPECT_LE(viejo.size(), tamanoMaximoDelRegistro + linea);
    EXPECT_LE(log.size(), tamanoMaximoDelRegistro + linea);
    auto lineas = sinFechas(log);
    ASSERT_FALSE(lineas.empty());
    EXPECT_EQ(lineas.back(), "1499 " + std::string(largoMaximoDeLinea - 5, 'x') + "…");
    // Cut where a character starts, never inside one.
    CarpetaTemporal u;
    abrirRegistro(u.ruta())->anotar("a" + std::string(largoMaximoDeLinea - 2, 'x') + "ñ");
    EXPECT_EQ(sinFechas(leer(u / "ventana.log")).at(0), "a" + std::string(largoMaximoDeLinea - 2, 'x') + "…");
}

// ---- Start ----

// abrirVentana on a thread of the test, as the UI thread of a real host would run it.
struct Arranque {
    CarpetaTemporal carpeta;
    std::shared_ptr<AnfitrionDePrueba> a = std::make_shared<AnfitrionDePrueba>();
    std::shared_ptr<std::vector<int>> salidas = std::make_shared<std::vector<int>>();
    EntornoDeVentana e = entornoDePrueba(carpeta, a, salidas);
    std::future<Error> fin;

    void abrir(const std::string& servidor, bool depurar = false) {
        fin = std::async(std::launch::async,
                         [this, servidor, depurar] { return abrirVentana(servidor, depurar, Config{}, e); });
    }
    Error cerrar() {
        a->cerrar();
        Error r = fin.get();
        return r;
    }
    ~Arranque() {
        if (fin.valid()) (void)cerrar();
        // Tasks still running hold the window and, through it, the host
        // (which `a` and `e` hold too).
        for (int i = 0; i < 400 && a.use_count() > 2; ++i) std::this_thread::sleep_for(50ms);
    }
    [[nodiscard]] std::string registro() const { return registroEn(e.carpetaDelUsuario); }
    [[nodiscard]] std::string clienteDelUsuario() const { return leer(e.carpetaDelUsuario + "/cliente.json"); }
};

std::string archivoCliente(const std::string& s) { return "{\n  \"servidor\": \"" + s + "\"\n}\n"; }

TEST(Arranque, EligeElServidorLoRecuerdaSiVieneDeLaLineaDeOrdenesYSeConecta) {
    SaludDePrueba web, otro;
    struct Caso {
        std::string nombre;
        std::string servidor;     // --servidor
        std::string delUsuario;   // user's client file ("" none)
        std::string delPrograma;  // program's client file ("" none)
        std::string elegido;
        std::string clienteDespues;  // user's client file afterwards
    };
    std::string w = web.direccion(), o = otro.direccion();
    std::string wEscrito = "127.0.0.1:" + std::to_string(web.puerto());
    std::vector<Caso> casos = {
        {"--servidor", wEscrito, archivoCliente(o), "", w, archivoCliente(w)},
        {"--servidor que no sirve", "ftp://x", "", archivoCliente(w), w, ""},
        {"el del usuario antes que el del programa", "", archivoCliente(w), archivoCliente(o), w, archivoCliente(w)},
        {"el del programa no se copia", "", archivoCliente("ftp://x"), archivoCliente(w), w, archivoCliente("ftp://x")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        Arranque r;
        if (!c.delUsuario.empty()) {
            std::filesystem::create_directories(r.e.carpetaDelUsuario);
            escribir(r.e.carpetaDelUsuario + "/cliente.json", c.delUsuario);
        }
        if (!c.delPrograma.empty()) escribir(r.e.rutaClienteDelPrograma, c.delPrograma);
        r.abrir(c.servidor);
        EXPECT_EQ(r.a->esperarLlamada("navegar"), c.elegido);
        EXPECT_EQ(r.a->de("ponerTitulo"), std::vector<std::string>{"Punto de venta \u00b7 Centro"});
        auto paginas = r.a->de("mostrarHtml");
        ASSERT_EQ(paginas.size(), 1u);
        EXPECT_EQ(tituloDe(paginas[0]), "Conectando con el servidor\u2026");
        EXPECT_EQ(r.clienteDelUsuario(), c.clienteDespues);
        EXPECT_FALSE(r.cerrar());
        std::string log = r.registro();
        EXPECT_NE(log.find(" Abriendo (versión 0.3.1). Servidor: " + c.elegido + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" Conectado a " + c.elegido + " (Centro, revisión r7)\n"), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.size() - 17), "Ventana cerrada.\n");
        EXPECT_TRUE(r.a->fueraDelHilo().empty());
    }
}

// The check runs while the engine starts (the slow part of a start), and the
// connection flow waits for that check instead of asking again; what the
// window shows stays as before.
TEST(Arranque, ElServidorSeRevisaMientrasArrancaElMotorYUnaSolaVez) {
    struct Caso {
        int estado;
        std::string titulo;  // the own page after "Conectando..."
    };
    for (const Caso& c : {Caso{200, ""}, Caso{503, "El servidor no contesta"}}) {
        SCOPED_TRACE(c.estado);
        SaludDePrueba web(c.estado);
        Arranque r;
        bool antesDeCrear = false;
        r.a->alCrear = [&] {
            for (int i = 0; i < 500 && web.consultas() == 0; ++i) std::this_thread::sleep_for(10ms);
            antesDeCrear = web.consultas() == 1;
        };
        r.abrir(web.direccion());
        if (c.titulo.empty()) {
            EXPECT_EQ(r.a->esperarLlamada("navegar"), web.direccion());
        } else {
            ASSERT_TRUE(r.a->hubo("mostrarHtml", 2));
        }
        EXPECT_TRUE(antesDeCrear);
        EXPECT_EQ(web.consultas(), 1);
        auto paginas = r.a->de("mostrarHtml");
        ASSERT_FALSE(paginas.empty());
        EXPECT_EQ(tituloDe(paginas[0]), "Conectando con el servidor\u2026");
        if (!c.titulo.empty()) {
            EXPECT_EQ(tituloDe(paginas.back()), c.titulo);
        }
        EXPECT_FALSE(r.cerrar());
        EXPECT_TRUE(r.a->fueraDelHilo().empty());
    }
}

TEST(Arranque, SinServidorBuscaEnLaRed) {
    Arranque r;
    r.abrir("");
    ASSERT_FALSE(r.a->esperarLlamada("mostrarHtml", "No se encontr").empty());
    auto paginas = r.a->de("mostrarHtml");
    ASSERT_EQ(paginas.size(), 2u);
    EXPECT_EQ(tituloDe(paginas[0]), "Buscando el servidor de la sucursal\u2026");
    EXPECT_EQ(tituloDe(paginas[1]), "No se encontró el servidor en la red");
    EXPECT_FALSE(r.cerrar());
    std::string log = r.registro();
    EXPECT_NE(log.find(" Abriendo (versión 0.3.1). Servidor: (se busca en la red)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Búsqueda en la red: []\n"), std::string::npos) << log;
    EXPECT_EQ(r.clienteDelUsuario(), "");
}

TEST(Arranque, LePasaAlAnfitrionElScriptLaCarpetaYElModoDepurar) {
    Arranque r;
    r.abrir("", true);
    ASSERT_FALSE(r.a->esperarLlamada("mostrarHtml").empty());
    auto o = r.a->opciones();
    EXPECT_TRUE(o.depurar);
    EXPECT_EQ(o.carpetaDelUsuario, r.e.carpetaDelUsuario);
    EXPECT_EQ(o.scriptInicial, scriptDelPuente());
    EXPECT_EQ(std::filesystem::path(o.icono).filename(), "PuntoDeVenta.ico");
}

TEST(Arranque, OtraVentanaAbiertaTerminaSinNadaYLaPrimeraPasaAlFrente) {
    // The second start: nothing created, nothing remembered, no error.
    {
        Arranque r;
        r.e.reclamarInstancia = [](std::function<void()>) { return false; };
        EXPECT_FALSE(abrirVentana("127.0.0.1:8080", false, Config{}, r.e));
        EXPECT_FALSE(r.a->creado());
        EXPECT_TRUE(r.a->llamadas().empty());
        EXPECT_EQ(r.clienteDelUsuario(), "");
        EXPECT_EQ(r.registro(), "");
    }
    // Nor does it move aside the log the first window writes into.
    {
        Arranque r;
        r.e.reclamarInstancia = [](std::function<void()>) { return false; };
        std::filesystem::create_directories(r.e.carpetaDelUsuario);
        escribir(r.e.carpetaDelUsuario + "/ventana.log", std::string(tamanoMaximoDelRegistro + 1, 'x'));
        EXPECT_FALSE(abrirVentana("127.0.0.1:8080", false, Config{}, r.e));
        EXPECT_EQ(std::filesystem::file_size(r.e.carpetaDelUsuario + "/ventana.log"), tamanoMaximoDelRegistro + 1);
        EXPECT_FALSE(std::filesystem::exists(r.e.carpetaDelUsuario + "/ventana.log.1"));
    }
    // The first window, asked to come forward (on any thread), presents itself on the UI thread.
    Arranque r;
    std::function<void()> alPedirFrente;
    std::promise<void> reclamado;
    r.e.reclamarInstancia = [&](std::function<void()> f) {
        alPedirFrente = std::move(f);
        reclamado.set_value();
        return true;
    };
    r.abrir("");
    reclamado.get_future().wait();
    ASSERT_FALSE(r.a->esperarLlamada("mostrarHtml").empty());
    std::thread([&] { alPedirFrente(); }).join();
    EXPECT_TRUE(r.a->hubo("presentar"));
    EXPECT_EQ(r.a->de("presentar").size(), 1u);
    EXPECT_TRUE(r.a->fueraDelHilo().empty());
}

TEST(Arranque, SinMotorAvisaYTermina) {
    struct Caso {
        Resultado<std::string> version;
        std::string enElRegistro;
    };
    std::vector<Caso> casos = {{Error::nuevo("no está instalado"), "No está WebView2: no está instalado\n"},
                               {std::string(), "No está WebView2: <nil>\n"}};
    for (auto& c : casos) {
        Arranque r;
        r.a->version = c.version;
        Error e = abrirVentana("", false, Config{}, r.e);
        EXPECT_EQ(e.texto(), "falta WebView2");
        EXPECT_FALSE(r.a->creado());
        EXPECT_EQ(r.registro().substr(19), " " + c.enElRegistro);
        EXPECT_EQ(r.a->de("avisar"),
                  std::vector<std::string>{
                      "Falta un componente de Windows\n"
                      "Para abrir el punto de venta hace falta WebView2 de Microsoft y esta computadora no lo "
                      "tiene. El instalador del punto de venta no lo trae.\n\n"
                      "Windows 11 ya lo tiene; Windows 10 LTSC o IoT no lo trae de fábrica.\n\n"
                      "El técnico instala el «WebView2 Runtime» (Evergreen) de Microsoft desde\n"
                      "https://go.microsoft.com/fwlink/p/?LinkId=2124703"});
    }
}

TEST(Arranque, SiNoSePuedeCrearLaVentanaAvisaYDevuelveElError) {
    Arranque r;
    r.a->errorAlCrear = Error::nuevo("no hay pantalla");
    Error e = abrirVentana("127.0.0.1:8080", false, Config{}, r.e);
    EXPECT_TRUE(e == r.a->errorAlCrear);
    EXPECT_EQ(r.registro().substr(19), " No se pudo abrir la ventana: no hay pantalla\n");
    EXPECT_EQ(r.a->de("avisar"),
              std::vector<std::string>{"Punto de venta\nNo se pudo abrir la ventana: no hay pantalla"});
}

// Giving up before the window exists ends the process at once when the
// early check still runs: returning would let the exit crash under it.
TEST(Arranque, SinVentanaTerminaEnseguidaAunqueLaRevisionSigaCorriendo) {
    Receptor mudo(false);
    Arranque r;
    r.a->errorAlCrear = Error::nuevo("no hay pantalla");
    r.e.limiteDeSalud = 2s;
    std::promise<std::chrono::steady_clock::time_point> salida;
    r.e.salir = [&](int codigo) {
        r.salidas->push_back(codigo);
        salida.set_value(std::chrono::steady_clock::now());
    };
    auto antes = std::chrono::steady_clock::now();
    Error e = abrirVentana("127.0.0.1:" + std::to_string(mudo.puerto()), false, Config{}, r.e);
    EXPECT_TRUE(e == r.a->errorAlCrear);
    EXPECT_EQ(*r.salidas, std::vector<int>{1});
    auto f = salida.get_future();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_LT(f.get() - antes, 1s);
    EXPECT_EQ(r.registro().substr(19), " No se pudo abrir la ventana: no hay pantalla\n");
}

// A check that already ended leaves nothing to cut short: an ordinary return.
TEST(Arranque, SinVentanaYConLaRevisionTerminadaSoloDevuelveElError) {
    Arranque r;
    r.a->errorAlCrear = Error::nuevo("no hay pantalla");
    // Nothing listens there: the check ends at once, before the host is made.
    r.a->alCrear = [] { std::this_thread::sleep_for(300ms); };
    Error e = abrirVentana("127.0.0.1:1", false, Config{}, r.e);
    EXPECT_TRUE(e == r.a->errorAlCrear);
    EXPECT_TRUE(r.salidas->empty());
}

TEST(Arranque, CerrarNoEsperaAUnaRevisionEnCurso) {
    Arranque r;
    // Accepts and never answers: the health check waits for its limit. It
    // goes first, ending the check that still runs.
    Receptor mudo(false);
    r.e.limiteDeSalud = 20s;
    r.abrir("127.0.0.1:" + std::to_string(mudo.puerto()));
    ASSERT_FALSE(r.a->esperarLlamada("mostrarHtml").empty());
    auto antes = std::chrono::steady_clock::now();
    EXPECT_FALSE(r.cerrar());
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 2s);
    EXPECT_NE(r.registro().find(" Ventana cerrada.\n"), std::string::npos);
}

// ---- Handlers of the engine's events ----

TEST(Manejadores, SoloLasPaginasHttpQuedanEnElRegistro) {
    VentanaDePrueba v;
    for (std::string uri :
         {"http://127.0.0.1:8080/ventas", "https://caja.example/", "about:blank", "data:text/html,hola", "htt", ""})
        v.anfitrion().terminarNavegacion(uri);
    std::string log = v.registro();
    EXPECT_NE(log.find(" Página: http://127.0.0.1:8080/ventas\n"), std::string::npos);
    EXPECT_NE(log.find(" Página: https://caja.example/\n"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_TRUE(v.anfitrion().fueraDelHilo().empty());
}

// A load that is said to end twice is one page; the same address in a new
// document is another.
TEST(Manejadores, UnaCargaEsUnaSolaLineaDePagina) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    const std::string uri = "http://127.0.0.1:8080/";
    a.cambiarDocumento();
    a.terminarNavegacion(uri);
    a.terminarNavegacion(uri);
    a.cambiarDocumento();
    a.terminarNavegacion(uri);
    std::string log = v.registro();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// An own page is logged by its title once its own document is up; the end
// of the document that was on screen when it was asked for is not it.
TEST(Manejadores, UnaPaginaPropiaQuedaEnElRegistroCuandoYaEstaEnPantalla) {
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    PaginaPropia p;
    p.Titulo = "El servidor no contesta";
    v->mostrar(p);
    ASSERT_TRUE(a.hubo("mostrarHtml"));
    a.terminarNavegacion("about:blank");  // the page before it
    EXPECT_EQ(v.registro(), "");
    a.cambiarDocumento();
    a.terminarNavegacion("about:blank");
    a.terminarNavegacion("about:blank");
    EXPECT_EQ(v.registro().substr(19), " Página propia: El servidor no contesta\n");
}

TEST(Manejadores, UnProcesoCaidoVuelveAMostrarLaPaginaPropiaOElInicioDelServidor) {
    struct Caso {
        std::string nombre;
        std::string servidor;
        bool propia;
        bool navega;
    };
    for (const Caso& c :
         {Caso{"página del servidor", "http://127.0.0.1:8080", false, true},
          Caso{"página propia", "http://127.0.0.1:8080", true, false}, Caso{"sin servidor", "", false, false}}) {
        SCOPED_TRACE(c.nombre);
        VentanaDePrueba v;
        v->cambiarServidor(c.servidor);
        PaginaPropia p;
        p.Titulo = "El servidor no contesta";
        p.Reintentar = true;
        if (c.propia) {
            v->mostrar(p);
            ASSERT_FALSE(v.anfitrion().esperarLlamada("mostrarHtml").empty());
        }
        v.anfitrion().fallarProceso();
        EXPECT_EQ(v.anfitrion().de("navegar"),
                  c.navega ? std::vector<std::string>{c.servidor} : std::vector<std::string>{});
        // The own page comes again, the same, in a new process.
        std::vector<std::string> propias;
        if (c.propia) propias = {HTML(p), HTML(p)};
        EXPECT_EQ(v.anfitrion().de("mostrarHtml"), propias);
        EXPECT_EQ(v.registro().substr(19), " La página dejó de responder: se vuelve a cargar.\n");
    }
}

// The server's page fails to load (it went away): no engine page, the
// connection flow instead; other schemes stay where they are.
TEST(Manejadores, UnaCargaFallidaDelServidorVuelveAConectarYOtrosEsquemasNoSeAbren) {
    SaludDePrueba web;
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    v->cambiarServidor(web.direccion());
    a.fallarCarga(web.direccion() + "/ventas", Error::nuevo("Connection refused"));
    EXPECT_EQ(a.esperarLlamada("navegar"), web.direccion());
    EXPECT_EQ(tituloDe(a.de("mostrarHtml").at(0)), "Conectando con el servidor\u2026");
    EXPECT_TRUE(v.esperarRegistro(" Conectado a " + web.direccion()));
    EXPECT_NE(v.registro().find(" No se pudo cargar " + web.direccion() + "/ventas: Connection refused\n"),
              std::string::npos);
    EXPECT_EQ(v.registro().find("Página:"), std::string::npos);

    for (std::string uri : {"mailto:caja@example.com", "tel:+525555555555", "ms-cualquiera:x", "about:blank"}) {
        SCOPED_TRACE(uri);
        auto antes = a.llamadas().size();
        a.fallarCarga(uri, Error::nuevo("The URL can't be shown"));
        EXPECT_EQ(a.llamadas().size(), antes);
        EXPECT_EQ(v.registro().find("No se abre: " + uri + "\n") != std::string::npos, uri != "about:blank")
            << v.registro();
    }
    EXPECT_TRUE(a.de("abrirEnNavegador").empty());
}

// Pages that fail while the health check answers: after a few rounds the
// window says so instead of trying for ever.
TEST(Manejadores, CargasQueFallanSeguidasTerminanEnLaPaginaDelServidorQueNoContesta) {
    SaludDePrueba web;
    VentanaDePrueba v;
    auto& a = v.anfitrion();
    v->cambiarServidor(web.direccion());
    for (std::size_t i = 1; i <= 3; ++i) {
        a.fallarCarga(web.direccion() + "/", Error::nuevo("Connection reset"));
        if (i < 3) {
            ASSERT_TRUE(a.hubo("navegar", i));
        }
    }
    ASSERT_FALSE(a.esperarLlamada("mostrarHtml", "El servidor no contesta").empty());
    EXPECT_EQ(a.de("navegar").size(), 2u);
    std::string pagina = a.de("mostrarHtml").back();
    EXPECT_NE(pagina.find("Reintentar"), std::string::npos);
    EXPECT_EQ(pagina.find("Connection reset"), std::string::npos) << "un texto del motor en la página";
}

TEST(Manejadores, F11AlternaLaPantallaCompletaYNoLlegaALaPagina) {
    VentanaDePrueba v;
    EXPECT_TRUE(v.anfitrion().tecla(teclaF11));
    EXPECT_FALSE(v.anfitrion().tecla(0x7B));  // F12
    EXPECT_FALSE(v.anfitrion().tecla('A'));
    EXPECT_EQ(v.anfitrion().de("alternarPantallaCompleta").size(), 1u);
}

// F5 (and Ctrl+R, which hosts report as F5) never reaches the page.
TEST(Manejadores, F5RecargaLaPaginaDelServidorYEnUnaPropiaHaceLoDeSuPrimerBoton) {
    SaludDePrueba web;
    struct Caso {
        std::string nombre;
        std::string pagina;  // "" the server's page; otherwise which own page
        std::string llamada, valor;  // what F5 ends in ("" nothing)
    };
    std::vector<Caso> casos = {
        {"página del servidor", "", "navegar", web.direccion() + "/ventas?x=1"},
        {"no contesta: Reintentar", "reintentar", "navegar", web.direccion()},
        {"pide la dirección: Conectar con lo escrito", "direccion", "correrScript", "requestSubmit()"},
        {"varios servidores: el primero", "servidores", "navegar", web.direccion()},
        {"esperando: nada", "esperando", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        VentanaDePrueba v;
        auto& a = v.anfitrion();
        v->cambiarServidor(web.direccion());
        PaginaPropia p;
        if (c.pagina == "reintentar") p = paginaSinServidor(web.direccion(), Error::nuevo("no contesta"));
        if (c.pagina == "direccion") p.PideDireccion = p.Buscar = true;
        if (c.pagina == "servidores") p.Servidores = {web.direccion(), "http://127.0.0.1:1"};
        if (c.pagina == "esperando") p.Esperando = true;
        if (c.pagina.empty()) {
            a.terminarNavegacion(web.direccion() + "/ventas?x=1");
        } else {
            v->mostrar(p);
            ASSERT_TRUE(a.hubo("mostrarHtml"));
        }
        auto antes = a.llamadas().size();
        EXPECT_TRUE(a.tecla(teclaF5));
        if (c.llamada.empty()) {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(a.llamadas().size(), antes);
        } else {
            EXPECT_NE(a.esperarLlamada(c.llamada, c.valor), "");
        }
    }
}

TEST(Manejadores, UnErrorDelMotorTerminaConCodigoUnoTrasAnotarlo) {
    VentanaDePrueba v;
    v.anfitrion().fallarMotor(Error::nuevo("el control se cayó"));
    EXPECT_EQ(v.salidas(), std::vector<int>{1});
    EXPECT_EQ(v.registro().substr(19), " Error de WebView2 (el programa se cierra): el control se cayó\n");
    // Nothing is shown on the way out.
    EXPECT_TRUE(v.anfitrion().de("avisar").empty());
}

}  // namespace
