// The window of window mode on Linux: a GTK 3 window with a WebKitGTK view.
// Built as a module of its own (puntodeventa-ventana.so) that the program
// opens only in window mode; its one export is the factory at the end.
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "anfitriones/anfitrion_linux.h"
#include "anfitriones/guardia_web_linux.h"
#include "base/formato.h"

namespace pdv {

namespace {

// The isolated world where the messages of the page are carried from: the
// page cannot reach its objects, so what it says about the sender is true.
constexpr const char* mundo = "puntodeventa";
constexpr const char* manejador = "puntodeventa";

// In the page's world: the bridge script posts with
// window.chrome.webview.postMessage, as it does under WebView2; here that
// hands the text to the isolated world through an event of the document.
constexpr const char* scriptDelMundoDeLaPagina = R"JS((function () {
  if (window.chrome && window.chrome.webview) return;
  var doc = document, disparar = EventTarget.prototype.dispatchEvent, Evento = CustomEvent;
  var webview = Object.freeze({
    postMessage: function (m) { disparar.call(doc, new Evento('__posNativoMensaje', { detail: m })); }
  });
  var chrome = window.chrome || {};
  Object.defineProperty(chrome, 'webview', { value: webview });
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: chrome });
})();
)JS";

// In the isolated world: the text goes out with the address of the document
// that sent it and whether that document is the top one.
constexpr const char* scriptDelMundoAislado = R"JS((function () {
  var h = window.webkit.messageHandlers.puntodeventa;
  document.addEventListener('__posNativoMensaje', function (e) {
    h.postMessage([String(location.href), window === window.top, e.detail]);
  }, true);
})();
)JS";

// A computer with no GPU has no DRM render node. Its GL would be Mesa's
// software renderer, which takes hundreds of milliseconds to start in each
// process and paints no faster than WebKit's own software painting.
bool sinGpu() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
        if (e.path().filename().string().rfind("renderD", 0) == 0) return false;
    return true;
}

// The guard's folder beside this module, wherever the module was loaded from.
std::string carpetaDeLaGuardia() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&sinGpu), &info) || !info.dli_fname) return {};
    return (std::filesystem::path(info.dli_fname).parent_path() / carpetaDeLaGuardiaWeb).string();
}

class AnfitrionGtk final : public Anfitrion {
public:
    ~AnfitrionGtk() override = default;

    AvisoSinMotor avisoSinMotor() const override {
        return {"Falta un componente del sistema",
                "Para abrir el punto de venta hace falta WebKitGTK 4.1 (el paquete libwebkit2gtk-4.1-0).",
                "falta WebKitGTK", "WebKitGTK"};
    }

    Resultado<std::string> versionDelMotor() override {
        return fmt("WebKitGTK %d.%d.%d", webkit_get_major_version(), webkit_get_minor_version(),
                   webkit_get_micro_version());
    }

    Error crear(const OpcionesDelAnfitrion& opciones, EventosDelAnfitrion& eventos) override;

    void ciclo() override { gtk_main(); }

    // The core navigates only to what it allows: the server.
    void navegar(const std::string& url) override { cargar(url); }

    void mostrarHtml(const std::string& html) override {
        // An own page allows no site: the core decides each one it asks for.
        permitir("");
        webkit_web_view_load_html(vista_, html.c_str(), nullptr);
    }

    void correrScript(const std::string& script) override {
        // Fire and forget: a script that can no longer run is dropped.
        webkit_web_view_evaluate_javascript(vista_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    std::string uriActual() override {
        const char* u = webkit_web_view_get_uri(vista_);
        return u ? u : "";
    }

    void ponerTitulo(const std::string& titulo) override { gtk_window_set_title(ventana_, titulo.c_str()); }

    void alternarPantallaCompleta() override {
        if (completa_)
            gtk_window_unfullscreen(ventana_);
        else
            gtk_window_fullscreen(ventana_);
        completa_ = !completa_;
    }

    void presentar() override {
        gtk_window_deiconify(ventana_);
        // A window manager honours a request to come forward that carries
        // a current time; the X server's own time is one.
        guint32 hora = GDK_CURRENT_TIME;
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(ventana_));
        if (w && GDK_IS_X11_WINDOW(w)) hora = gdk_x11_get_server_time(w);
        gtk_window_present_with_time(ventana_, hora);
        gtk_widget_grab_focus(GTK_WIDGET(vista_));
    }

    // The program's half of the host opens addresses itself (no GTK needed).
    Error abrirEnNavegador(const std::string&) override {
        return Error::nuevo("el módulo de la ventana no abre ligas");
    }

    void despertar() override {
        // g_idle_add is safe from any thread. One wake-up at a time is
        // enough: the flag is cleared before the queue is taken.
        if (despertado_.exchange(true)) return;
        g_idle_add_full(G_PRIORITY_DEFAULT, &AnfitrionGtk::alDespertar, this, nullptr);
    }

    void avisar(const std::string& titulo, const std::string& texto) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            std::string t = titulo + ": " + texto + "\n";
            std::fputs(t.c_str(), stderr);
            return;
        }
        GtkWidget* d =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", texto.c_str());
        gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
    }

private:
    // Tells the guard in the page processes (those running and those yet
    // to start) which server's documents leave no trace with it.
    void permitir(const std::string& uri) {
        if (uri == permitido_) return;
        permitido_ = uri;
        WebKitWebContext* c = webkit_web_view_get_context(vista_);
        webkit_web_context_set_web_extensions_initialization_user_data(c, g_variant_new_string(uri.c_str()));
        webkit_web_context_send_message_to_all_extensions(
            c, webkit_user_message_new(mensajeDeServidorPermitido, g_variant_new_string(uri.c_str())));
    }

    void cargar(const std::string& uri) {
        permitir(uri);
        webkit_web_view_load_uri(vista_, uri.c_str());
    }

    // The guard in the page's process stopped a top-level document before
    // it left. The core decides as for any document; one it lets in had
    // been stopped only because the guard had not heard of the server yet
    // (it loads again, once, without what a form had sent).
    static gboolean alMensajeDeLaGuardia(WebKitWebView*, WebKitUserMessage* m, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        if (std::strcmp(webkit_user_message_get_name(m), mensajeDeDocumentoDetenido) != 0) return FALSE;
        GVariant* v = webkit_user_message_get_parameters(m);
        if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return TRUE;
        std::string uri = g_variant_get_string(v, nullptr);
        if (!a->rechazar(uri) && uri != a->cargadaOtraVez_) {
            a->cargadaOtraVez_ = uri;
            a->cargar(uri);
        }
        return TRUE;
    }

    static gboolean alDespertar(gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        a->despertado_.store(false);
        a->eventos_->correrPendientes();
        return G_SOURCE_REMOVE;
    }

    static void alMensaje(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        JSCValue* v = webkit_javascript_result_get_js_value(r);
        if (!jsc_value_is_array(v)) return;
        JSCValue* origen = jsc_value_object_get_property_at_index(v, 0);
        JSCValue* arriba = jsc_value_object_get_property_at_index(v, 1);
        JSCValue* texto = jsc_value_object_get_property_at_index(v, 2);
        // Sub-frames and anything but a text are not the page's requests.
        if (jsc_value_is_string(origen) && jsc_value_is_boolean(arriba) && jsc_value_to_boolean(arriba) &&
            jsc_value_is_string(texto)) {
            char* o = jsc_value_to_string(origen);
            char* t = jsc_value_to_string(texto);
            a->eventos_->alMensaje(t, o);
            g_free(o);
            g_free(t);
        }
        g_object_unref(origen);
        g_object_unref(arriba);
        g_object_unref(texto);
    }

    // The guard sees each top-level load once, at whichever of its signals
    // comes first: the start, a redirect, the answer or the failure (a host
    // that refuses the connection fails before the load is said to start).
    bool rechazar(const std::string& uri) {
        if (uri != consultada_) {
            consultada_ = uri;
            rechazada_ = uri.rfind("http", 0) == 0 && eventos_->alPedirDocumento(uri);
        }
        return rechazada_;
    }

    static gboolean alDecidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No second window: a document of the server opens in this one,
            // any other goes to the guard, which sends it to the browser.
            WebKitNavigationAction* n =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(n));
            webkit_policy_decision_ignore(d);
            if (uri.rfind("http", 0) == 0 && !a->eventos_->alPedirDocumento(uri)) a->cargar(uri);
            return TRUE;
        }
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            // A redirect the guard stopped: the page stays, nothing to say.
            WebKitNavigationAction* n =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            if (esDetenido(webkit_uri_request_get_uri(webkit_navigation_action_get_request(n)))) {
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
        }
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // The second line, after the guard in the page's process: only
            // here does WebKit say whether a document is the top one; a
            // refused one is not shown and the page stays as it was.
            auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
            if (webkit_response_policy_decision_is_main_frame_main_resource(r) &&
                a->rechazar(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)))) {
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
        }
        // A navigation decision does not say which frame navigates, and
        // sub-frames (payment widgets) load as the page asks.
        return FALSE;
    }

    static void alCambiarCarga(WebKitWebView* v, WebKitLoadEvent evento, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        const char* u = webkit_web_view_get_uri(v);
        std::string uri = u ? u : "";
        if (evento == WEBKIT_LOAD_STARTED || evento == WEBKIT_LOAD_REDIRECTED) {
            if (evento == WEBKIT_LOAD_STARTED) a->comprometida_ = false;
            (void)a->rechazar(uri);
        } else if (evento == WEBKIT_LOAD_COMMITTED) {
            a->comprometida_ = true;
            a->eventos_->alCambiarDocumento();
        } else if (evento == WEBKIT_LOAD_FINISHED) {
            // A refused, failed or replaced load put no document on screen:
            // nothing finished, and the page is not logged for it.
            bool rechazada = a->rechazada_, comprometida = a->comprometida_;
            a->consultada_.clear();
            a->rechazada_ = false;
            a->comprometida_ = false;
            if (!rechazada && comprometida) a->eventos_->alTerminarNavegacion();
        }
    }

    static gboolean alFallarCarga(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        std::string u = uri ? uri : "";
        // A refused document leaves the page as it was, with no error page.
        if (esDetenido(u.c_str())) return TRUE;
        if (a->rechazar(u)) return TRUE;
        // Replaced by another load, or stopped by a decision: nothing failed.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return TRUE;
        // The engine's own error page never comes on screen: the core
        // decides (the connection flow, or nothing for mailto: and the like).
        a->eventos_->alFallarCarga(u, Error::nuevo(error && error->message ? error->message : "error desconocido"));
        return TRUE;
    }

    static bool esDetenido(const char* uri) {
        return g_str_has_prefix(uri, esquemaDeDocumentoDetenido) && uri[std::strlen(esquemaDeDocumentoDetenido)] == ':';
    }

    // The address a document stopped by the guard turned into: it fails at
    // once, and the page that asked for it stays on screen.
    static void alPedirDetenido(WebKitURISchemeRequest* r, gpointer) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "detenido por la guardia");
        webkit_uri_scheme_request_finish_error(r, e);
        g_error_free(e);
    }

    static void alTerminarProceso(WebKitWebView*, WebKitWebProcessTerminationReason motivo, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        if (motivo == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && a->terminadoPorColgado_) {
            a->terminadoPorColgado_ = false;  // already reported as hung
            return;
        }
        a->eventos_->alFallarProceso();
    }

    static void alCambiarRespuesta(GObject*, GParamSpec*, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        if (webkit_web_view_get_is_web_process_responsive(a->vista_)) return;
        // A hung page process is ended; the reload starts a new one.
        a->terminadoPorColgado_ = true;
        webkit_web_view_terminate_web_process(a->vista_);
        a->eventos_->alFallarProceso();
    }

    static gboolean alMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer yo) {
        return !static_cast<AnfitrionGtk*>(yo)->depurar_;
    }

    // F1 to F12 as the virtual-key codes the window's rules use, and
    // Ctrl+R as F5 (reload), as browsers have it.
    static int teclaVirtual(const GdkEventKey* k) {
        guint tecla = k->keyval;
        if (tecla >= GDK_KEY_F1 && tecla <= GDK_KEY_F12) return 0x70 + static_cast<int>(tecla - GDK_KEY_F1);
        if ((tecla == GDK_KEY_r || tecla == GDK_KEY_R) && (k->state & GDK_CONTROL_MASK) &&
            !(k->state & (GDK_MOD1_MASK | GDK_SHIFT_MASK)))
            return teclaF5;
        return 0;
    }

    static gboolean alBajarTecla(GtkWidget*, GdkEventKey* k, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        int vk = teclaVirtual(k);
        if (vk == 0) return FALSE;
        // A held key repeats presses with no release in between: only the
        // first one counts, and the page sees none of a key that was used.
        if (!a->abajo_.insert(k->hardware_keycode).second) return a->usadas_.count(k->hardware_keycode) > 0;
        if (!a->eventos_->alTecla(vk)) return FALSE;
        a->usadas_.insert(k->hardware_keycode);
        return TRUE;
    }

    static gboolean alSoltarTecla(GtkWidget*, GdkEventKey* k, gpointer yo) {
        auto* a = static_cast<AnfitrionGtk*>(yo);
        a->abajo_.erase(k->hardware_keycode);
        return a->usadas_.erase(k->hardware_keycode) > 0;
    }

    static gboolean alActivar(GtkWidget*, GdkEvent*, gpointer yo) {
        gtk_widget_grab_focus(GTK_WIDGET(static_cast<AnfitrionGtk*>(yo)->vista_));
        return FALSE;
    }

    static gboolean alEstado(GtkWidget*, GdkEventWindowState* e, gpointer yo) {
        static_cast<AnfitrionGtk*>(yo)->completa_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    EventosDelAnfitrion* eventos_ = nullptr;
    GtkWindow* ventana_ = nullptr;
    WebKitWebView* vista_ = nullptr;
    bool depurar_ = false;
    bool completa_ = false;
    bool terminadoPorColgado_ = false;
    std::string permitido_;     // what the guard in the page processes allows
    std::string cargadaOtraVez_;  // the last document the guard's stop loaded again
    std::string consultada_;  // the top-level document of the current load
    bool rechazada_ = false;  // and whether the guard kept it out
    bool comprometida_ = false;  // and whether it put a document on screen
    std::set<guint16> abajo_, usadas_;
    std::atomic<bool> despertado_{false};
};

Error AnfitrionGtk::crear(const OpcionesDelAnfitrion& opciones, EventosDelAnfitrion& eventos) {
    eventos_ = &eventos;
    depurar_ = opciones.depurar;
    const bool software = sinGpu();
    // GDK probes GL while it opens the display, and that loads Mesa; it
    // reads the variable only here. A value the user set is left alone.
    // (glibc never frees an environment it replaces, so the health check's
    // thread may read the environment meanwhile.)
    const bool sinGlDeGdk = software && !std::getenv("GDK_GL");
    if (sinGlDeGdk) ::setenv("GDK_GL", "disable", 1);
    bool hayPantalla = gtk_init_check(nullptr, nullptr);
    if (sinGlDeGdk) ::unsetenv("GDK_GL");
    if (!hayPantalla)
        return errorSinPantalla();
    // WebKit's own switch for painting without GL: read by this process
    // when the context is made and inherited by the page's process, so
    // neither starts EGL (the view's setting below alone does not spare it).
    if (software) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The inspector of the pages, for a browser on this computer only.
    if (depurar_)
        ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", fmt("127.0.0.1:%d", opciones.puertoDeDepuracion).c_str(), 1);

    // Cookies, storage and cache kept across starts in the per-user folder.
    std::string datos = opciones.carpetaDelUsuario + "/WebKit";
    std::string cache = datos + "/cache";
    WebKitWebsiteDataManager* gestor = webkit_website_data_manager_new("base-data-directory", datos.c_str(),
                                                                       "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(gestor);
    // Without its guard the window would let requests leave before the core
    // saw them: it does not open.
    std::string guardia = carpetaDeLaGuardia();
    if (!g_file_test((guardia + "/" + archivoDeLaGuardiaWeb).c_str(), G_FILE_TEST_IS_REGULAR)) {
        g_object_unref(contexto);
        g_object_unref(gestor);
        return errorf("falta %s/%s, la guardia de la ventana (vuelve a instalar el punto de venta)", guardia,
                      archivoDeLaGuardiaWeb);
    }
    webkit_web_context_set_web_extensions_directory(contexto, guardia.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(contexto, g_variant_new_string(""));
    webkit_web_context_register_uri_scheme(contexto, esquemaDeDocumentoDetenido, alPedirDetenido, nullptr, nullptr);
    std::string galletas = datos + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(gestor),
                                                 galletas.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(gestor);

    WebKitUserContentManager* contenido = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(contenido, manejador, mundo);
    g_signal_connect(contenido, "script-message-received::puntodeventa", G_CALLBACK(alMensaje), this);
    WebKitUserScript* aislado =
        webkit_user_script_new_for_world(scriptDelMundoAislado, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mundo, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, aislado);
    webkit_user_script_unref(aislado);
    std::string script = std::string(scriptDelMundoDeLaPagina) + opciones.scriptInicial;
    WebKitUserScript* puente = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, puente);
    webkit_user_script_unref(puente);

    WebKitSettings* ajustes = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(ajustes, depurar_);
    if (software) webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager",
                                          contenido, "settings", ajustes, nullptr));
    g_object_unref(contexto);
    g_object_unref(contenido);
    g_object_unref(ajustes);
    // The own pages' background, also before anything is drawn.
    GdkRGBA fondo{opciones.fondo[0] / 255.0, opciones.fondo[1] / 255.0, opciones.fondo[2] / 255.0, 1.0};
    webkit_web_view_set_background_color(vista_, &fondo);

    g_signal_connect(vista_, "decide-policy", G_CALLBACK(alDecidir), this);
    g_signal_connect(vista_, "load-changed", G_CALLBACK(alCambiarCarga), this);
    g_signal_connect(vista_, "load-failed", G_CALLBACK(alFallarCarga), this);
    g_signal_connect(vista_, "web-process-terminated", G_CALLBACK(alTerminarProceso), this);
    g_signal_connect(vista_, "notify::is-web-process-responsive", G_CALLBACK(alCambiarRespuesta), this);
    g_signal_connect(vista_, "context-menu", G_CALLBACK(alMenu), this);
    g_signal_connect(vista_, "user-message-received", G_CALLBACK(alMensajeDeLaGuardia), this);

    ventana_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(ventana_, opciones.titulo.c_str());
    gtk_window_set_default_size(ventana_, opciones.ancho, opciones.alto);
    // Without the icon file the system's own icon is used, with no message.
    if (!opciones.icono.empty() && g_file_test(opciones.icono.c_str(), G_FILE_TEST_IS_REGULAR))
        gtk_window_set_icon_from_file(ventana_, opciones.icono.c_str(), nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string colorDeLaVentana = fmt("window { background-color: rgb(%d, %d, %d); }", int(opciones.fondo[0]),
                                       int(opciones.fondo[1]), int(opciones.fondo[2]));
    gtk_css_provider_load_from_data(css, colorDeLaVentana.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(ventana_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // Closing asks nothing: the window goes and the loop ends.
    g_signal_connect(ventana_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(ventana_, "key-press-event", G_CALLBACK(alBajarTecla), this);
    g_signal_connect(ventana_, "key-release-event", G_CALLBACK(alSoltarTecla), this);
    g_signal_connect(ventana_, "focus-in-event", G_CALLBACK(alActivar), this);
    g_signal_connect(ventana_, "window-state-event", G_CALLBACK(alEstado), this);

    gtk_container_add(GTK_CONTAINER(ventana_), GTK_WIDGET(vista_));
    gtk_window_maximize(ventana_);
    gtk_widget_show_all(GTK_WIDGET(ventana_));
    gtk_widget_grab_focus(GTK_WIDGET(vista_));
    return {};
}

}  // namespace

}  // namespace pdv

extern "C" __attribute__((visibility("default"))) pdv::Anfitrion* pdv_nuevo_anfitrion_gtk(const char* compilador) {
    if (!compilador || std::strcmp(compilador, __VERSION__) != 0) return nullptr;
    return new pdv::AnfitrionGtk();
}
