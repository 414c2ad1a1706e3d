// A stand-in for the window's host: no window, no engine. It keeps a thread
// of its own as the UI thread, records every call the core makes, checks that
// the calls meant for the UI thread come on it, and lets a test raise the
// engine's events (page messages, document requests, keys...) on that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ventana/anfitrion.h"

namespace prueba {

class AnfitrionDePrueba : public pdv::Anfitrion {
public:
    struct Llamada {
        std::string que;    // "navegar", "mostrarHtml", "correrScript", "ponerTitulo",
                            // "alternarPantallaCompleta", "presentar", "abrirEnNavegador",
                            // "avisar", "crear"
        std::string valor;  // the argument; for "avisar" title, a line feed, text
    };

    AnfitrionDePrueba();
    ~AnfitrionDePrueba() override;
    AnfitrionDePrueba(const AnfitrionDePrueba&) = delete;
    AnfitrionDePrueba& operator=(const AnfitrionDePrueba&) = delete;

    // What the host answers; set before the core asks.
    pdv::Resultado<std::string> version = std::string("prueba");
    pdv::Error errorAlCrear;
    // Runs first thing in crear, on the thread that calls it.
    std::function<void()> alCrear;
    // abrirEnNavegador's answer (called on the caller's thread).
    std::function<pdv::Error(const std::string&)> alAbrir;
    // While true, scripts are dropped as a real engine drops them when the
    // document is gone or still loading (not recorded).
    std::atomic<bool> descartarScripts{false};

    // ---- pdv::Anfitrion ----
    pdv::AvisoSinMotor avisoSinMotor() const override;
    pdv::Resultado<std::string> versionDelMotor() override;
    pdv::Error crear(const pdv::OpcionesDelAnfitrion& opciones, pdv::EventosDelAnfitrion& eventos) override;
    void ciclo() override;  // until cerrar()
    void navegar(const std::string& url) override;
    void mostrarHtml(const std::string& html) override;
    void correrScript(const std::string& script) override;
    std::string uriActual() override;
    void ponerTitulo(const std::string& titulo) override;
    void alternarPantallaCompleta() override;
    void presentar() override;
    pdv::Error abrirEnNavegador(const std::string& url) override;
    void despertar() override;
    void avisar(const std::string& titulo, const std::string& texto) override;

    // ---- What the page and the user do (each on the UI thread, waited for) ----
    void mensaje(const std::string& texto, const std::string& origen);
    bool pedirDocumento(const std::string& uri);
    // The current document becomes `uri` and its navigation ends.
    void terminarNavegacion(const std::string& uri);
    // A new top-level document replaces the current one.
    void cambiarDocumento();
    void fallarProceso();
    // A top-level load of `uri` failed at the network level.
    void fallarCarga(const std::string& uri, const pdv::Error& causa);
    bool tecla(int teclaVirtual);
    void fallarMotor(const pdv::Error& e);
    // The user closes the window: ciclo returns and queued closures no longer run.
    void cerrar();
    // Runs f on the UI thread and waits for it.
    void enUI(const std::function<void()>& f);

    // ---- What was recorded ----
    [[nodiscard]] std::vector<Llamada> llamadas();
    [[nodiscard]] std::vector<std::string> de(const std::string& que);
    // Waits until the recorded calls satisfy `cond`; false after `limite`.
    bool esperar(const std::function<bool(const std::vector<Llamada>&)>& cond,
                 std::chrono::milliseconds limite = std::chrono::seconds(20));
    // Waits for the first call of this kind whose value contains `parte`.
    [[nodiscard]] std::string esperarLlamada(const std::string& que, const std::string& parte = {},
                                             std::chrono::milliseconds limite = std::chrono::seconds(20));
    // Waits until there are `n` calls of this kind.
    bool hubo(const std::string& que, std::size_t n = 1, std::chrono::milliseconds limite = std::chrono::seconds(20));
    // UI-only calls that came on another thread (should stay empty).
    [[nodiscard]] std::vector<std::string> fueraDelHilo();
    [[nodiscard]] pdv::OpcionesDelAnfitrion opciones();
    // How many wake-ups have run correrPendientes so far (a batch number).
    [[nodiscard]] int lotes();
    [[nodiscard]] bool creado();

private:
    void registrar(const std::string& que, const std::string& valor, bool soloUI);
    void poner(std::function<void()> f);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Llamada> llamadas_;
    std::vector<std::string> fuera_;
    std::deque<std::function<void()>> cola_;
    bool fin_ = false;
    bool cerrada_ = false;
    bool creado_ = false;
    int lotes_ = 0;
    std::string uri_;
    pdv::OpcionesDelAnfitrion opciones_;
    pdv::EventosDelAnfitrion* eventos_ = nullptr;
    std::thread hilo_;
    std::thread::id idUI_;
};

// The text of the first <h1> of an own page's HTML.
[[nodiscard]] std::string tituloDe(const std::string& html);

}  // namespace prueba
