// The window's host: the native window and the web engine under it (WebKitGTK
// on Linux, Win32 and WebView2 on Windows). The window's rules live in the
// portable core (ventana.h); it reaches the engine and the desktop only
// through this interface, and the host reports the engine's events back
// through EventosDelAnfitrion.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pdv {

// What a host must honour, beyond the comments below:
// - Events come on the UI thread, never while the host holds a lock the core
//   could need; enHilo is the one call any thread may make.
// - alMensaje gets string messages of the top-level document only. A message
//   that is not a string is dropped by the host (never turned into JSON), and
//   so are messages of sub-frames.
// - When alPedirDocumento answers true the core has already handed the
//   address to the user's browser: the host cancels the load, leaves the
//   current page on screen and opens nothing itself. A request for a new
//   window goes the same way and never opens a second window.
// - correrScript never fails loudly: a script for a document that is gone or
//   still loading is dropped. alFallarMotor is only for failures the window
//   cannot go on from; the core ends the process inside it (exit code 1).
// - avisar works with no window (before crear, or after it failed).
// - reclamarInstancia runs before nuevoAnfitrion and loads no engine library:
//   a second start loads nothing.

// What the core answers to the host. Every call comes on the UI thread.
class EventosDelAnfitrion {
public:
    virtual ~EventosDelAnfitrion() = default;

    // The UI thread was woken by despertar(): run the queued closures.
    virtual void correrPendientes() = 0;
    // A message that the page posted as a string, with the URI of the
    // top-level document that sent it. Messages of sub-frames and messages
    // that are not strings never get here.
    virtual void alMensaje(const std::string& texto, const std::string& origen) = 0;
    // A top-level document is about to load (links, scripts, redirects).
    // True when the core keeps it out: the window stays where it is.
    virtual bool alPedirDocumento(const std::string& uri) = 0;
    // A navigation of the top-level document ended (well or not).
    virtual void alTerminarNavegacion() = 0;
    // A top-level load failed at the network level (refused, reset, timed
    // out, name not found). The host shows no error page of the engine's
    // own: the core decides what comes on screen. An HTTP error page that
    // the server sends is a page like any other and never comes here.
    virtual void alFallarCarga(const std::string& uri, const Error& causa) = 0;
    // A new top-level document replaced the current one, before any of its
    // scripts ran: messages from here on come from it.
    virtual void alCambiarDocumento() = 0;
    // The page's process died or hangs.
    virtual void alFallarProceso() = 0;
    // A key went down (not an auto-repeat) while the page had the focus.
    // True when the core used it and the page must not see it.
    virtual bool alTecla(int teclaVirtual) = 0;
    // The engine failed in a way the window cannot go on from.
    virtual void alFallarMotor(const Error& e) = 0;
    // A line for the window log, for what only the host can see.
    virtual void anotar(const std::string& linea) = 0;
    // Queues a closure for the UI thread (any thread may call it).
    virtual void enHilo(std::function<void()> f) = 0;
};

// Virtual-key codes of F11 and F5; the Linux host translates its keys to
// them, and both hosts report Ctrl+R as F5 (reload).
inline constexpr int teclaF11 = 0x7A;
inline constexpr int teclaF5 = 0x74;

struct OpcionesDelAnfitrion {
    // The window's look, in one place for both hosts.
    std::string titulo = "Punto de venta";
    int ancho = 1280, alto = 800;  // before it is maximized
    unsigned char fondo[3] = {250, 250, 249};  // RGB, under and before the page
    // With depurar, the engine's remote inspector listens on 127.0.0.1 here.
    int puertoDeDepuracion = 9222;
    bool depurar = false;
    // The per-user folder; the host keeps its engine's data (cookies,
    // storage, cache) in a folder of its own inside it ("WebView2",
    // "WebKit"), kept across starts.
    std::string carpetaDelUsuario;
    // Runs in every top-level document before the page's own scripts.
    std::string scriptInicial;
    // "PuntoDeVenta.ico" beside the program; may be missing.
    std::string icono;
};

// What the user is told when the engine is not installed: it names the
// engine, so it comes from the host.
struct AvisoSinMotor {
    std::string titulo;  // of the warning box
    std::string texto;   // of the warning box
    std::string error;   // the short error the window mode ends with
    std::string motor;   // the engine's name, for the log
};

class Anfitrion {
public:
    virtual ~Anfitrion() = default;

    // Called when versionDelMotor fails or is empty.
    [[nodiscard]] virtual AvisoSinMotor avisoSinMotor() const = 0;

    // The engine's version; an error when it is not installed. Called before
    // crear.
    [[nodiscard]] virtual Resultado<std::string> versionDelMotor() = 0;
    // Creates the window (titled, sized and coloured as the options say,
    // then maximized) and the engine inside it; shows no page yet.
    [[nodiscard]] virtual Error crear(const OpcionesDelAnfitrion& opciones, EventosDelAnfitrion& eventos) = 0;
    // Runs the message loop until the window is closed.
    virtual void ciclo() = 0;

    // UI thread only, after crear.
    virtual void navegar(const std::string& url) = 0;
    virtual void mostrarHtml(const std::string& html) = 0;
    // Runs a script in the current top-level document; its result is not
    // awaited, and a script that can no longer run is dropped.
    virtual void correrScript(const std::string& script) = 0;
    // The current top-level document's URI; empty when unknown.
    [[nodiscard]] virtual std::string uriActual() = 0;
    virtual void ponerTitulo(const std::string& titulo) = 0;
    virtual void alternarPantallaCompleta() = 0;
    // Raises the window and gives it the keyboard focus (a second start).
    virtual void presentar() = 0;
    // Any thread. Opens an address in the user's web browser and says
    // whether that worked. Called on a worker task, never on the UI thread,
    // so it may wait (Linux waits for xdg-open); a host whose system call
    // must run on the UI thread hands it there with eventos.enHilo and waits.
    [[nodiscard]] virtual Error abrirEnNavegador(const std::string& url) = 0;
    // Any thread: makes the UI thread call correrPendientes soon. Posting
    // after the window is gone is harmless.
    virtual void despertar() = 0;
    // A modal warning box, with no owner; returns when it is closed.
    virtual void avisar(const std::string& titulo, const std::string& texto) = 0;
};

// The host of this system. An error when its libraries cannot be loaded
// (the window mode of this computer cannot work).
[[nodiscard]] Resultado<std::unique_ptr<Anfitrion>> nuevoAnfitrion();

// One window per user. True when this process is the first; otherwise the
// first window has been asked to come to the front. `alPedirFrente` runs
// (on any thread) when a later start asks this window to come forward.
[[nodiscard]] bool reclamarInstancia(std::function<void()> alPedirFrente);

}  // namespace pdv
