// The window of window mode: every rule of it that does not depend on the
// system. The window and its web engine are reached only through the host
// (anfitrion.h); the bridge's methods (puente.h) reach the window only
// through AccionesDelPuente, and the connection flow (conexion.h) through
// PasosDeConexion.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/formato.h"
#include "impresion/config.h"
#include "impresion/registro_tickets.h"
#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"
#include "sucursal/salud.h"
#include "ventana/anfitrion.h"
#include "ventana/conexion.h"
#include "ventana/paginas.h"
#include "ventana/puente.h"

namespace pdv {

// Opens the window and returns when it has closed. No error when another
// window of this user was already open (it is brought to the front).
[[nodiscard]] Error abrirVentana(const std::string& servidor, bool depurar, const Config& config);

// The window log: one dated line per entry, whole lines at a time. Values
// in a line are escaped (escaparParaElRegistro), so a page cannot start a
// line of its own; a text longer than largoMaximoDeLinea is cut. A line equal
// to the one before (date aside) is not written again: when another line
// comes, the last one is written once more with " (se repitió N veces)", N
// being how many copies were left out (a single copy is written as it is).
// The file is moved aside to "ventana.log.1" (one generation) whenever it
// has grown past tamanoMaximoDelRegistro, so neither file passes that size
// by more than one line. Only the process that holds the window opens it.
class RegistroDeVentana {
public:
    RegistroDeVentana() = default;  // keeps nothing
    explicit RegistroDeVentana(const std::string& ruta);
    ~RegistroDeVentana();

    void anotar(std::string_view texto);
    template <class... A>
    void anotarf(std::string_view plantilla, const A&... args) {
        anotar(fmt(plantilla, args...));
    }
    // A line that already starts with its date and ends with a line feed.
    void escribirLinea(std::string_view linea);

private:
    void escribir(std::string_view fecha, std::string_view texto);
    void escribirEnElArchivo(std::string_view fecha, std::string_view cuerpo);
    void escribirRepetidas();

    std::mutex mu_;  // guards everything below
    std::string ruta_;
    std::ofstream archivo_;
    std::uintmax_t tamano_ = 0;
    std::string ultima_, fechaDeLaUltima_;
    bool repetidaEscrita_ = false;  // the first repeat of ultima_ is in the file
    std::uint64_t repetidas_ = 0;   // repeats after it, not written yet
};

// A log larger than this is moved aside to "ventana.log.1".
inline constexpr std::uintmax_t tamanoMaximoDelRegistro = 2097152;
// The longest text of one line, in bytes before escaping (which makes a
// byte four at most); longer ones are cut and end with "…".
inline constexpr std::size_t largoMaximoDeLinea = 4096;

// "ventana.log" in the per-user folder (created when missing). A log that
// cannot be opened keeps nothing and says nothing.
[[nodiscard]] std::shared_ptr<RegistroDeVentana> abrirRegistro(const std::string& carpetaDelUsuario);

// What window mode takes from the computer. Empty members take the system's
// own; the tests put in their own host, folders, network and exit.
struct EntornoDeVentana {
    std::shared_ptr<Anfitrion> anfitrion;  // empty: nuevoAnfitrion()
    std::function<bool(std::function<void()>)> reclamarInstancia;
    std::string carpetaDelUsuario;       // log, client file, engine data
    std::string rutaClienteDelPrograma;  // read only
    std::function<std::vector<std::string>()> destinosDeBusqueda;
    int puertoDeBusqueda = 17778;
    std::chrono::milliseconds esperaDeBusqueda{3000};
    std::chrono::milliseconds limiteDeSalud{8000};  // health check of the flow
    // Ends the process: after a fatal engine error, and when the window
    // gives up before it exists while the early health check still runs.
    std::function<void(int)> salir;
    // The run is the process's own: the process's log lines go to the window
    // log, and the window outlives abrirVentana until the process ends.
    bool delProceso = true;
};

// The same, with the parts given.
[[nodiscard]] Error abrirVentana(const std::string& servidor, bool depurar, const Config& config,
                                 EntornoDeVentana entorno);

// The window record. Made once by abrirVentana; worker tasks keep it alive
// while they run. `mu_` guards `pendientes_` and `servidor_` and nothing else.
class ventana final : public EventosDelAnfitrion,
                      public AccionesDelPuente,
                      public PasosDeConexion,
                      public std::enable_shared_from_this<ventana> {
public:
    ventana(Config cfg, bool depurar, std::shared_ptr<RegistroDeVentana> registro, std::shared_ptr<Anfitrion> anfitrion,
            EntornoDeVentana entorno);

    // ---- UI thread ----
    // Any thread: queues a closure; closures run in the order their calls
    // took the lock, a whole batch per wake-up.
    void enHilo(std::function<void()> f) override;
    // UI thread: runs what was queued before it started; what those closures
    // queue runs in a later batch.
    void correrPendientes() override;
    // Any thread.
    void ponerTitulo(std::string titulo) override;
    // Any thread: renders the page here and shows it on the UI thread.
    void mostrar(const PaginaPropia& pagina) override;
    [[nodiscard]] std::string servidorActual();
    void cambiarServidor(std::string servidor) override;
    void irAlServidor(const std::string& servidor) override;
    [[nodiscard]] bool propia() const { return propia_.load(); }

    // ---- Host events (UI thread) ----
    void alMensaje(const std::string& texto, const std::string& origen) override;
    bool alPedirDocumento(const std::string& uri) override;
    void alTerminarNavegacion() override;
    void alFallarCarga(const std::string& uri, const Error& causa) override;
    void alCambiarDocumento() override;
    void alFallarProceso() override;
    bool alTecla(int teclaVirtual) override;
    void alFallarMotor(const Error& e) override;
    void anotar(const std::string& linea) override;

    // ---- Bridge (AccionesDelPuente; worker tasks) ----
    [[nodiscard]] RespuestaDeEstado respuestaDeEstado() override;
    [[nodiscard]] Error imprimirTicket(const PedidoDeImpresion& pedido, const std::string& ticket,
                                       std::string& resultado) override;
    void buscarAparte() override;
    void conectarAparte(const std::string& servidor, bool recordar) override;
    // The reply goes only to `documento`, the number of the document that
    // asked (documento_ then).
    void responder(std::int32_t id, const std::string& resultado, const Error& error, std::uint64_t documento);

    // ---- Guard; worker tasks only ----
    [[nodiscard]] Error abrirAfuera(const std::string& url) override;

    // ---- Connection flow (conexion.h); worker tasks only ----
    void conectar(const std::string& servidor, bool recordar,
                  std::shared_future<ConsultaDeSalud> adelantada = {});
    void buscarYConectar();

    // Starts a worker task that keeps the window alive while it runs.
    bool enTarea(std::function<void()> tarea);

    [[nodiscard]] RegistroDeVentana& registro() { return *registro_; }
    [[nodiscard]] const std::string& rutaClienteDelUsuario() const { return rutaClienteDelUsuario_; }

private:
    [[nodiscard]] ParametrosDeConexion parametrosDeConexion() const;
    // UI thread: what F5 does on the own page on screen (its first button).
    void accionDeLaPagina();
    // UI thread: the connection flow again, with the server of the moment.
    void volverAConectar();

    const Config cfg_;
    const bool depurar_;
    std::shared_ptr<RegistroDeVentana> registro_;
    std::shared_ptr<Anfitrion> anfitrion_;
    EntornoDeVentana entorno_;
    std::string rutaClienteDelUsuario_;
    std::shared_ptr<RegistroDeTickets> tickets_;  // in the per-user folder

    std::mutex mu_;
    std::vector<std::function<void()>> pendientes_;
    std::string servidor_;
    std::atomic<bool> propia_{false};
    // The number of the top-level document on screen; UI thread only.
    std::uint64_t documento_ = 0;
    // UI thread only: the own page last shown, shown again when the page's
    // process is lost, and the document on screen when it was asked for;
    // the document and address last logged;
    // failed loads of the server since its last page (a bound on retries).
    PaginaPropia paginaPropia_;
    std::string htmlPropio_;
    std::uint64_t documentoAlMostrar_ = 0;
    std::uint64_t documentoAnotado_ = 0;
    std::string uriAnotada_;
    int cargasFallidas_ = 0;
};

}  // namespace pdv
