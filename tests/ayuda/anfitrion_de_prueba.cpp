/*
 * Stands in for a real window host: one thread plays the window's thread and runs queued functions
 * in order, while calls made by the client are logged with their text value. Tests drive it from
 * outside: methods such as mensaje or tecla run an event handler on that thread and wait for it,
 * and esperar blocks until the log meets a condition. The queue, log, current address and flags
 * share one mutex and one condition variable, so each change that a waiter looks for is followed
 * by a notification. Events need a successful crear first, since that is what stores the handler
 * object.
 */
#include "anfitrion_de_prueba.h"

#include <algorithm>
#include <future>

namespace prueba {

AnfitrionDePrueba::AnfitrionDePrueba() {
    hilo_ = std::thread([this] {
        std::unique_lock l(mu_);
        for (;;) {
            // The condition variable also serves ciclo and esperar, so wake-ups meant for them
            // arrive here and the predicate sends the thread back to sleep.
            cv_.wait(l, [this] { return fin_ || !cola_.empty(); });
            if (cola_.empty()) return;  // fin_
            auto f = std::move(cola_.front());
            cola_.pop_front();
            // Released while f runs, because f usually ends in registrar or another method that
            // takes the same mutex, and may queue more work.
            l.unlock();
            f();
            l.lock();
        }
    });
    idUI_ = hilo_.get_id();
}

AnfitrionDePrueba::~AnfitrionDePrueba() {
    {
        std::lock_guard l(mu_);
        fin_ = true;
        // Work not yet started is dropped, so the thread leaves its loop after the function it is
        // running.
        cola_.clear();
    }
    cv_.notify_all();
    if (std::this_thread::get_id() == idUI_)
        hilo_.detach();
    else
        hilo_.join();
}

void AnfitrionDePrueba::poner(std::function<void()> f) {
    {
        std::lock_guard l(mu_);
        if (fin_) return;
        cola_.push_back(std::move(f));
    }
    cv_.notify_all();
}

// Logs the call and checks its thread. With soloUI the call must come from the window's thread;
// abrirEnNavegador must come from another one. A breach is only noted in fuera_, and the call goes
// on, so the test can check for breaches at the end.
void AnfitrionDePrueba::registrar(const std::string& que, const std::string& valor, bool soloUI) {
    {
        std::lock_guard l(mu_);
        llamadas_.push_back({que, valor});
        bool enUI = std::this_thread::get_id() == idUI_;
        if (soloUI && !enUI) fuera_.push_back(que + " fuera del hilo de la ventana");
        if (!soloUI && que == "abrirEnNavegador" && enUI) fuera_.push_back(que + " en el hilo de la ventana");
    }
    cv_.notify_all();
}

// It stands in for the WebView2 host, so it says what that host says.
pdv::AvisoSinMotor AnfitrionDePrueba::avisoSinMotor() const {
    return {"Falta un componente de Windows",
            "Para abrir el punto de venta hace falta WebView2 de Microsoft y esta computadora no lo tiene. "
            "El instalador del punto de venta no lo trae.\n\n"
            "Windows 11 ya lo tiene; Windows 10 LTSC o IoT no lo trae de fábrica.\n\n"
            "El técnico instala el «WebView2 Runtime» (Evergreen) de Microsoft desde\n"
            "https://go.microsoft.com/fwlink/p/?LinkId=2124703",
            "falta WebView2", "WebView2"};
}

pdv::Resultado<std::string> AnfitrionDePrueba::versionDelMotor() { return version; }

pdv::Error AnfitrionDePrueba::crear(const pdv::OpcionesDelAnfitrion& opciones, pdv::EventosDelAnfitrion& eventos) {
    // Runs before the call is logged and without the lock, so the hook can use this object's
    // methods.
    if (alCrear) alCrear();
    registrar("crear", opciones.carpetaDelUsuario, false);
    // A failed creation is logged but stores no handler and leaves creado_ unset.
    if (errorAlCrear) return errorAlCrear;
    std::lock_guard l(mu_);
    opciones_ = opciones;
    // Only the address is kept, so eventos must outlive every event sent through this host.
    eventos_ = &eventos;
    creado_ = true;
    return {};
}

// Blocks its caller until cerrar; the queued functions run on hilo_, not here.
void AnfitrionDePrueba::ciclo() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return cerrada_; });
}

void AnfitrionDePrueba::navegar(const std::string& url) {
    {
        std::lock_guard l(mu_);
        // Set before the call is logged, so whoever wakes up on "navegar" already finds the new
        // address. The inner block frees the mutex that registrar takes again.
        uri_ = url;
    }
    registrar("navegar", url, true);
}

void AnfitrionDePrueba::mostrarHtml(const std::string& html) {
    {
        std::lock_guard l(mu_);
        uri_ = "about:blank";
    }
    registrar("mostrarHtml", html, true);
}

void AnfitrionDePrueba::correrScript(const std::string& script) {
    // Leaves no trace in the log, as if the script had been lost.
    if (descartarScripts) return;
    registrar("correrScript", script, true);
}

std::string AnfitrionDePrueba::uriActual() {
    std::lock_guard l(mu_);
    if (std::this_thread::get_id() != idUI_) fuera_.push_back("uriActual fuera del hilo de la ventana");
    return uri_;
}

void AnfitrionDePrueba::ponerTitulo(const std::string& titulo) { registrar("ponerTitulo", titulo, true); }
void AnfitrionDePrueba::alternarPantallaCompleta() { registrar("alternarPantallaCompleta", "", true); }
void AnfitrionDePrueba::presentar() { registrar("presentar", "", true); }

pdv::Error AnfitrionDePrueba::abrirEnNavegador(const std::string& url) {
    // Logged before alAbrir runs, so a test can see the call even while the hook blocks.
    registrar("abrirEnNavegador", url, false);
    return alAbrir ? alAbrir(url) : pdv::Error();
}

void AnfitrionDePrueba::despertar() {
    poner([this] {
        pdv::EventosDelAnfitrion* e;
        {
            std::lock_guard l(mu_);
            // Like a destroyed window: its wake-ups find nobody.
            if (cerrada_ || !eventos_) return;
            e = eventos_;
            ++lotes_;
        }
        // Called without the lock, since the pending work may call back into this host.
        e->correrPendientes();
    });
}

void AnfitrionDePrueba::avisar(const std::string& titulo, const std::string& texto) {
    registrar("avisar", titulo + "\n" + texto, false);
}

// Runs f on the window's thread and returns when it has finished, which is why capturing locals by
// reference works. Calling it from that same thread would wait forever.
void AnfitrionDePrueba::enUI(const std::function<void()>& f) {
    std::promise<void> hecho;
    auto listo = hecho.get_future();
    poner([&] {
        f();
        hecho.set_value();
    });
    listo.wait();
}

void AnfitrionDePrueba::mensaje(const std::string& texto, const std::string& origen) {
    enUI([&] { eventos_->alMensaje(texto, origen); });
}

bool AnfitrionDePrueba::pedirDocumento(const std::string& uri) {
    bool r = false;
    enUI([&] { r = eventos_->alPedirDocumento(uri); });
    return r;
}

void AnfitrionDePrueba::terminarNavegacion(const std::string& uri) {
    enUI([&] {
        {
            std::lock_guard l(mu_);
            // The address changes before the event, so a handler that asks uriActual gets the page
            // that just finished.
            uri_ = uri;
        }
        eventos_->alTerminarNavegacion();
    });
}

void AnfitrionDePrueba::cambiarDocumento() {
    enUI([&] { eventos_->alCambiarDocumento(); });
}

void AnfitrionDePrueba::fallarProceso() {
    enUI([&] { eventos_->alFallarProceso(); });
}

void AnfitrionDePrueba::fallarCarga(const std::string& uri, const pdv::Error& causa) {
    enUI([&] { eventos_->alFallarCarga(uri, causa); });
}

bool AnfitrionDePrueba::tecla(int teclaVirtual) {
    bool r = false;
    enUI([&] { r = eventos_->alTecla(teclaVirtual); });
    return r;
}

void AnfitrionDePrueba::fallarMotor(const pdv::Error& e) {
    enUI([&] { eventos_->alFallarMotor(e); });
}

void AnfitrionDePrueba::cerrar() {
    {
        std::lock_guard l(mu_);
        cerrada_ = true;
    }
    cv_.notify_all();
    // Whatever the UI thread was running has finished when this returns.
    enUI([] {});
}

std::vector<AnfitrionDePrueba::Llamada> AnfitrionDePrueba::llamadas() {
    std::lock_guard l(mu_);
    return llamadas_;
}

std::vector<std::string> AnfitrionDePrueba::de(const std::string& que) {
    std::vector<std::string> r;
    for (const auto& c : llamadas())
        if (c.que == que) r.push_back(c.valor);
    return r;
}

// True as soon as cond holds, even at once; false when the time runs out. cond runs with the mutex
// held, so it must use the list it receives and not call llamadas or de.
bool AnfitrionDePrueba::esperar(const std::function<bool(const std::vector<Llamada>&)>& cond,
                                std::chrono::milliseconds limite) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limite, [&] { return cond(llamadas_); });
}

// Gives the value of the oldest matching call, including ones logged before the wait. An empty
// result means a timeout or a match whose value is empty, as with "presentar".
std::string AnfitrionDePrueba::esperarLlamada(const std::string& que, const std::string& parte,
                                              std::chrono::milliseconds limite) {
    std::string hallada;
    esperar(
        [&](const std::vector<Llamada>& ls) {
            for (const auto& c : ls)
                if (c.que == que && c.valor.find(parte) != std::string::npos) {
                    hallada = c.valor;
                    return true;
                }
            return false;
        },
        limite);
    return hallada;
}

// Counts from the start of the log, not from this call: to wait for a second "navegar", pass 2.
bool AnfitrionDePrueba::hubo(const std::string& que, std::size_t n, std::chrono::milliseconds limite) {
    return esperar(
        [&](const std::vector<Llamada>& ls) {
            return static_cast<std::size_t>(
                       std::count_if(ls.begin(), ls.end(), [&](const Llamada& c) { return c.que == que; })) >= n;
        },
        limite);
}

std::vector<std::string> AnfitrionDePrueba::fueraDelHilo() {
    std::lock_guard l(mu_);
    return fuera_;
}

pdv::OpcionesDelAnfitrion AnfitrionDePrueba::opciones() {
    std::lock_guard l(mu_);
    return opciones_;
}

int AnfitrionDePrueba::lotes() {
    std::lock_guard l(mu_);
    return lotes_;
}

bool AnfitrionDePrueba::creado() {
    std::lock_guard l(mu_);
    return creado_;
}

std::string tituloDe(const std::string& html) {
    auto i = html.find("<h1");
    if (i == std::string::npos) return {};
    // Skips the tag's attributes. In <h1 class="x">Hola</h1> the bracket is at 13 and the closing
    // tag at 18, so 4 characters are taken from 14. A failed search gives npos, which makes the
    // next one fail too, so one check covers both.
    i = html.find('>', i);
    auto j = html.find("</h1>", i);
    if (i == std::string::npos || j == std::string::npos) return {};
    return html.substr(i + 1, j - i - 1);
}

}  // namespace prueba
