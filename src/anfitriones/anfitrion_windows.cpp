// The window's host on Windows: a Win32 window with the WebView2 control in
// it. The runtime comes through its loader (webview2_windows.h); COM
// plumbing lives in com_windows.h, so this file is the host's own steps.
#include "ventana/anfitrion.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anfitriones/com_windows.h"
#include "anfitriones/webview2_windows.h"
#include "base/formato.h"
#include "plataforma/biblioteca_windows.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

using namespace wv2;

constexpr wchar_t claseDeVentana[] = L"PuntoDeVentaVentana";
constexpr wchar_t nombreDelMutex[] = L"Local\\PuntoDeVenta.Ventana";
constexpr UINT mensajePendientes = WM_APP + 1;
// Caption, system menu, sizing frame, minimize and maximize boxes off.
constexpr LONG_PTR mascaraPantallaCompleta = static_cast<LONG_PTR>(0xFF30FFFF);

std::string textoDeHresult(HRESULT hr) { return mensajeDelSistema(static_cast<unsigned long>(hr)); }

// Failures of a top-level load at the network level, in the cashier's
// words. Any other failure (a certificate, a cancelled load, an HTTP error
// page the server sent) is not one of these: the page that came is shown.
const char* fallaDeRed(COREWEBVIEW2_WEB_ERROR_STATUS s) {
    switch (s) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
            return "no se llega al servidor";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return "el servidor tardó demasiado en contestar";
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
            return "el servidor contestó algo que no se entiende";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
            return "se cortó la conexión";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
            return "el servidor cortó la conexión";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return "la computadora no está conectada a la red";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
            return "el servidor no acepta la conexión";
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return "no se encontró el nombre del servidor";
        default:
            return nullptr;
    }
}

bool esWeb(const std::wstring& uri) { return uri.rfind(L"http://", 0) == 0 || uri.rfind(L"https://", 0) == 0; }

// What the window shows by itself: its own pages (a string, about:blank)
// and documents the engine makes. Every other scheme is the guard's.
bool esDeLaVentana(const std::wstring& uri) { return uri.rfind(L"about:", 0) == 0 || uri.rfind(L"data:", 0) == 0; }

// The address without its fragment: that is what a document request names.
std::wstring sinFragmento(std::wstring uri) {
    auto p = uri.find(L'#');
    if (p != std::wstring::npos) uri.resize(p);
    return uri;
}

class AnfitrionWindows;
std::atomic<AnfitrionWindows*> elAnfitrion{nullptr};
LRESULT CALLBACK procVentana(HWND hwnd, UINT mensaje, WPARAM w, LPARAM l);

class AnfitrionWindows final : public Anfitrion {
public:
    AvisoSinMotor avisoSinMotor() const override;
    Resultado<std::string> versionDelMotor() override;
    Error crear(const OpcionesDelAnfitrion& opciones, EventosDelAnfitrion& eventos) override;
    void ciclo() override;

    void navegar(const std::string& url) override;
    void mostrarHtml(const std::string& html) override;
    void correrScript(const std::string& script) override;
    std::string uriActual() override;
    void ponerTitulo(const std::string& titulo) override;
    void alternarPantallaCompleta() override;
    void presentar() override;
    Error abrirEnNavegador(const std::string& url) override;
    void despertar() override;
    void avisar(const std::string& titulo, const std::string& texto) override;

    LRESULT procesar(HWND hwnd, UINT mensaje, WPARAM w, LPARAM l);
    [[nodiscard]] HWND ventana() const { return hwnd_.load(); }

private:
    Error crearVentana();
    Error crearControl();
    // The control's start: environment, then controller. False when it
    // failed (already logged) or the window closed meanwhile (cerrada_).
    bool arrancarMotor();
    void ajustarPreferencias();
    bool suscribirEventos();
    bool agregarScript();
    // Dispatches window messages until `hecho`; false when the window
    // closed first.
    bool esperar(const bool& hecho);
    // A control call that must not fail: its failure ends the program.
    bool exigir(HRESULT hr, const char* que);
    void ajustar();
    void enfocar();
    HICON cargarIcono(int lado);

    HRESULT alRecibirMensaje(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT alEmpezarNavegacion(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT alPedirRecurso(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT alTerminarNavegacion(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT alPedirVentana(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT alPulsarTecla(ICoreWebView2AcceleratorKeyPressedEventArgs* args);

    OpcionesDelAnfitrion opciones_;
    EventosDelAnfitrion* eventos_ = nullptr;
    std::atomic<HWND> hwnd_{nullptr};
    bool cerrada_ = false;  // the window went away while the control was made
    Ref<ICoreWebView2Environment> entorno_;
    Ref<ICoreWebView2Controller> controlador_;
    Ref<ICoreWebView2> vista_;
    bool listo_ = false;

    // Top-level navigations that have started and whose document request
    // has not been seen yet: a document request that is none of them comes
    // from a frame inside the page.
    std::vector<std::wstring> navegacionesArriba_;
    // The address of each top-level navigation under way, by its number,
    // for the report of one that fails.
    std::map<UINT64, std::string> enCurso_;

    bool completa_ = false;
    LONG_PTR estiloAntes_ = 0;
    WINDOWPLACEMENT lugarAntes_{};
};

AvisoSinMotor AnfitrionWindows::avisoSinMotor() const {
    return {"Falta un componente de Windows",
            "Para abrir el punto de venta hace falta WebView2 de Microsoft y esta computadora no lo tiene. "
            "El instalador del punto de venta no lo trae.\n\n"
            "Windows 11 ya lo tiene; Windows 10 LTSC o IoT no lo trae de fábrica.\n\n"
            "El técnico instala el «WebView2 Runtime» (Evergreen) de Microsoft desde\n"
            "https://go.microsoft.com/fwlink/p/?LinkId=2124703",
            "falta WebView2", "WebView2"};
}

Resultado<std::string> AnfitrionWindows::versionDelMotor() {
    const CargadorDeWebView2& c = cargadorDeWebView2();
    if (c.error) return c.error;
    CadenaCom v;
    HRESULT hr = c.version(nullptr, &v);
    if (FAILED(hr)) return errorf("no se encontró el motor de WebView2: %v", textoDeHresult(hr));
    return v.utf8();
}

HICON AnfitrionWindows::cargarIcono(int lado) {
    if (opciones_.icono.empty()) return nullptr;
    return static_cast<HICON>(
        LoadImageW(nullptr, aUtf16(opciones_.icono).c_str(), IMAGE_ICON, lado, lado, LR_LOADFROMFILE));
}

Error AnfitrionWindows::crearVentana() {
    HMODULE modulo = nullptr;
    GetModuleHandleExW(0, nullptr, &modulo);
    WNDCLASSEXW clase{};
    clase.cbSize = sizeof(clase);
    clase.style = 0;
    clase.lpfnWndProc = procVentana;
    clase.hInstance = modulo;
    clase.hIcon = cargarIcono(32);
    clase.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    clase.hbrBackground = nullptr;  // the control paints the whole client area
    clase.lpszClassName = claseDeVentana;
    clase.hIconSm = cargarIcono(16);
    if (!RegisterClassExW(&clase))
        return errorf("no se pudo registrar la ventana: %v", mensajeDelSistema(GetLastError()));
    HWND h = CreateWindowExW(0, claseDeVentana, aUtf16(opciones_.titulo).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, opciones_.ancho, opciones_.alto, nullptr, nullptr, modulo, nullptr);
    if (!h) return errorf("no se pudo crear la ventana: %v", mensajeDelSistema(GetLastError()));
    hwnd_ = h;
    ShowWindow(h, SW_SHOWMAXIMIZED);
    UpdateWindow(h);
    return {};
}

bool AnfitrionWindows::exigir(HRESULT hr, const char* que) {
    if (SUCCEEDED(hr)) return true;
    eventos_->alFallarMotor(errorf("%s: %v", que, textoDeHresult(hr)));
    return false;
}

bool AnfitrionWindows::esperar(const bool& hecho) {
    MSG m;
    while (!hecho) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0 || r == -1) {
            cerrada_ = true;
            return false;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return true;
}

bool AnfitrionWindows::arrancarMotor() {
    std::wstring datos = aUtf16(opciones_.carpetaDelUsuario + "\\WebView2");
    std::wstring argumentos =
        opciones_.depurar ? aUtf16(fmt("--remote-debugging-port=%d", opciones_.puertoDeDepuracion)) : L"";

    // Both completions come back as window messages of this thread; the
    // wait dispatches them. The state outlives this call: a window closed
    // during the wait leaves the runtime holding the handlers.
    struct Arranque {
        bool terminado = false;
        HRESULT resultado = S_OK;
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> alControlador;
    };
    auto estado = std::make_shared<Arranque>();
    HWND hwnd = hwnd_;
    estado->alControlador = manejador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, e = std::weak_ptr<Arranque>(estado)](HRESULT hr, ICoreWebView2Controller* ctl) {
            auto estado = e.lock();
            if (!estado) return S_OK;
            if (SUCCEEDED(hr) && !ctl) hr = E_POINTER;
            if (SUCCEEDED(hr)) controlador_.copiar(ctl);
            estado->resultado = hr;
            estado->terminado = true;
            return S_OK;
        });
    auto alEntorno = manejador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, hwnd, estado](HRESULT hr, ICoreWebView2Environment* env) {
            if (SUCCEEDED(hr) && !env) hr = E_POINTER;
            if (SUCCEEDED(hr)) {
                entorno_.copiar(env);
                hr = env->CreateCoreWebView2Controller(hwnd, estado->alControlador.get());
            }
            if (FAILED(hr)) {
                estado->resultado = hr;
                estado->terminado = true;
            }
            return S_OK;
        });

    HRESULT hr = cargadorDeWebView2().entorno(datos, argumentos, alEntorno.get());
    if (SUCCEEDED(hr)) {
        if (!esperar(estado->terminado)) return false;
        hr = estado->resultado;
    }
    if (FAILED(hr)) {
        eventos_->anotar(fmt("WebView2 no arrancó: %v", textoDeHresult(hr)));
        return false;
    }
    return true;
}

void AnfitrionWindows::ajustarPreferencias() {
    Ref<ICoreWebView2Settings> ajustes;
    if (FAILED(vista_->get_Settings(ajustes.destino())) || !ajustes) return;
    BOOL d = opciones_.depurar ? TRUE : FALSE;
    (void)ajustes->put_AreDevToolsEnabled(d);
    (void)ajustes->put_AreDefaultContextMenusEnabled(d);
    (void)ajustes->put_IsStatusBarEnabled(FALSE);
    // A load that fails shows no page of the engine's: the core shows its own.
    (void)ajustes->put_IsBuiltInErrorPageEnabled(FALSE);
    // Older runtimes lack these; they keep their defaults.
    Ref<ICoreWebView2Settings6> a6;
    if (SUCCEEDED(consultar(ajustes.get(), IID_ICoreWebView2Settings6, a6)))
        (void)a6->put_IsSwipeNavigationEnabled(FALSE);
    Ref<ICoreWebView2Settings4> a4;
    if (SUCCEEDED(consultar(ajustes.get(), IID_ICoreWebView2Settings4, a4))) {
        (void)a4->put_IsPasswordAutosaveEnabled(FALSE);
        (void)a4->put_IsGeneralAutofillEnabled(FALSE);
    }
}

bool AnfitrionWindows::suscribirEventos() {
    using V = ICoreWebView2;
    return exigir(suscribir(vista_.get(), &V::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
                            [this](V*, ICoreWebView2WebMessageReceivedEventArgs* a) { return alRecibirMensaje(a); }),
                  "no se pudo recibir mensajes de la página") &&
           exigir(suscribir(vista_.get(), &V::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
                            [this](V*, ICoreWebView2NavigationStartingEventArgs* a) { return alEmpezarNavegacion(a); }),
                  "no se pudo seguir la navegación") &&
           exigir(
               suscribir(vista_.get(), &V::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
                         [this](V*, ICoreWebView2WebResourceRequestedEventArgs* a) { return alPedirRecurso(a); }),
               "no se pudo vigilar la navegación") &&
           exigir(
               suscribir(vista_.get(), &V::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
                         [this](V*, ICoreWebView2NavigationCompletedEventArgs* a) { return alTerminarNavegacion(a); }),
               "no se pudo seguir la navegación") &&
           // Raised before any script of the new document runs.
           exigir(suscribir(vista_.get(), &V::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
                            [this](V*, ICoreWebView2ContentLoadingEventArgs*) {
                                eventos_->alCambiarDocumento();
                                return S_OK;
                            }),
                  "no se pudo seguir la navegación") &&
           exigir(suscribir(vista_.get(), &V::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
                            [this](V*, ICoreWebView2ProcessFailedEventArgs*) {
                                eventos_->alFallarProceso();
                                return S_OK;
                            }),
                  "no se pudo vigilar el proceso de la página") &&
           exigir(suscribir(vista_.get(), &V::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
                            [this](V*, ICoreWebView2NewWindowRequestedEventArgs* a) { return alPedirVentana(a); }),
                  "no se pudo vigilar las ventanas nuevas") &&
           exigir(suscribir(controlador_.get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
                            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                            [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
                                return alPulsarTecla(a);
                            }),
                  "no se pudo recibir las teclas");
}

bool AnfitrionWindows::agregarScript() {
    // The script is in place only when its completion comes; a document
    // loaded before that could run without the bridge.
    struct Agregado {
        bool listo = false;
        HRESULT resultado = S_OK;
    };
    auto estado = std::make_shared<Agregado>();
    auto alAgregar = manejador<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [estado](HRESULT hr, LPCWSTR) {
            estado->resultado = hr;
            estado->listo = true;
            return S_OK;
        });
    if (!exigir(vista_->AddScriptToExecuteOnDocumentCreated(aUtf16(opciones_.scriptInicial).c_str(), alAgregar.get()),
                "no se pudo preparar el puente de la página"))
        return false;
    if (!esperar(estado->listo)) return false;
    return exigir(estado->resultado, "no se pudo preparar el puente de la página");
}

Error AnfitrionWindows::crearControl() {
    if (const Error& e = cargadorDeWebView2().error) return e;
    const Error fallo = Error::nuevo("no se pudo arrancar el motor de la página (WebView2)");
    if (!arrancarMotor()) return cerrada_ ? Error() : fallo;

    if (!exigir(controlador_->get_CoreWebView2(vista_.destino()), "no se pudo obtener la página de WebView2"))
        return fallo;
    Ref<ICoreWebView2Controller2> c2;
    if (SUCCEEDED(consultar(controlador_.get(), IID_ICoreWebView2Controller2, c2))) {
        COREWEBVIEW2_COLOR fondo{255, opciones_.fondo[0], opciones_.fondo[1], opciones_.fondo[2]};
        if (!exigir(c2->put_DefaultBackgroundColor(fondo), "no se pudo poner el color de fondo")) return fallo;
    }
    RECT r{};
    GetClientRect(hwnd_, &r);
    if (!exigir(controlador_->put_Bounds(r), "no se pudo ajustar la página a la ventana")) return fallo;
    ajustarPreferencias();
    if (!suscribirEventos()) return fallo;
    if (!exigir(vista_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT),
                "no se pudo vigilar la navegación"))
        return fallo;
    if (!agregarScript()) return cerrada_ ? Error() : fallo;
    listo_ = true;
    // The window was activated before the control existed: without this
    // the keyboard (and a barcode scanner) reaches nothing until a click.
    enfocar();
    return {};
}

Error AnfitrionWindows::crear(const OpcionesDelAnfitrion& opciones, EventosDelAnfitrion& eventos) {
    opciones_ = opciones;
    eventos_ = &eventos;
    elAnfitrion = this;
    if (Error e = crearVentana()) return e;
    return crearControl();
}

void AnfitrionWindows::ciclo() {
    if (cerrada_) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

HRESULT AnfitrionWindows::alRecibirMensaje(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Messages that are not strings are not part of the bridge: dropped.
    CadenaCom texto;
    if (FAILED(args->TryGetWebMessageAsString(&texto)) || !texto.p) return S_OK;
    CadenaCom origen;
    if (FAILED(args->get_Source(&origen))) return S_OK;
    eventos_->alMensaje(texto.utf8(), origen.utf8());
    return S_OK;
}

HRESULT AnfitrionWindows::alEmpezarNavegacion(ICoreWebView2NavigationStartingEventArgs* args) {
    CadenaCom uri;
    if (FAILED(args->get_Uri(&uri)) || !uri.p) return S_OK;
    std::wstring u = uri.texto();
    if (!esWeb(u)) {
        // mailto:, tel: and unknown schemes never ask for a document: the
        // guard hears of them here, and the page stays where it is.
        if (esDeLaVentana(u)) return S_OK;
        (void)eventos_->alPedirDocumento(uri.utf8());
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    navegacionesArriba_.push_back(sinFragmento(u));
    // Navigations whose document request never comes (a cached page)
    // stay listed; only a few recent ones matter.
    if (navegacionesArriba_.size() > 8) navegacionesArriba_.erase(navegacionesArriba_.begin());
    UINT64 numero = 0;
    if (SUCCEEDED(args->get_NavigationId(&numero))) {
        enCurso_[numero] = uri.utf8();
        if (enCurso_.size() > 8) enCurso_.erase(enCurso_.begin());
    }
    return S_OK;
}

HRESULT AnfitrionWindows::alPedirRecurso(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> pedido;
    if (FAILED(args->get_Request(pedido.destino())) || !pedido) return S_OK;
    CadenaCom uri;
    if (FAILED(pedido->get_Uri(&uri)) || !uri.p) return S_OK;
    // Documents of frames inside the page (a payment form, a map) load as
    // the page asks: the guard only keeps the window itself on its site.
    std::wstring clave = sinFragmento(uri.texto());
    bool arriba = false;
    for (auto i = navegacionesArriba_.begin(); i != navegacionesArriba_.end(); ++i)
        if (*i == clave) {
            navegacionesArriba_.erase(i);
            arriba = true;
            break;
        }
    if (!arriba) return S_OK;
    if (!eventos_->alPedirDocumento(uri.utf8())) return S_OK;
    Ref<ICoreWebView2WebResourceResponse> respuesta;
    if (FAILED(entorno_->CreateWebResourceResponse(nullptr, 204, L"No Content", L"", respuesta.destino())) ||
        !respuesta)
        return S_OK;
    (void)args->put_Response(respuesta.get());
    return S_OK;
}

HRESULT AnfitrionWindows::alTerminarNavegacion(ICoreWebView2NavigationCompletedEventArgs* args) {
    std::string uri;
    UINT64 numero = 0;
    if (args && SUCCEEDED(args->get_NavigationId(&numero))) {
        auto i = enCurso_.find(numero);
        if (i != enCurso_.end()) {
            uri = i->second;
            enCurso_.erase(i);
        }
    }
    BOOL bien = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS estado = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (args && SUCCEEDED(args->get_IsSuccess(&bien)) && !bien && SUCCEEDED(args->get_WebErrorStatus(&estado))) {
        // Cancelled (by the guard, or by a newer load): nothing new is on
        // screen, so there is no page to report.
        if (estado == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return S_OK;
        if (const char* causa = fallaDeRed(estado)) {
            if (uri.empty()) uri = uriActual();
            eventos_->alFallarCarga(uri, Error::nuevo(causa));
            return S_OK;
        }
    }
    eventos_->alTerminarNavegacion();
    return S_OK;
}

HRESULT AnfitrionWindows::alPedirVentana(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled with no new window: the runtime opens nothing, and a
    // window.open gets a window that loads nothing.
    (void)args->put_Handled(TRUE);
    CadenaCom uri;
    if (FAILED(args->get_Uri(&uri)) || !uri.p) return S_OK;
    std::wstring u = uri.texto();
    if (u.empty() || esDeLaVentana(u)) return S_OK;
    // A document of the server opens in this window; the guard sends any
    // other to the user's browser (or refuses it).
    if (!eventos_->alPedirDocumento(uri.utf8()) && esWeb(u)) navegar(uri.utf8());
    return S_OK;
}

HRESULT AnfitrionWindows::alPulsarTecla(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND tipo = 0;
    if (FAILED(args->get_KeyEventKind(&tipo))) return S_OK;
    if (tipo != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && tipo != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS estado{};
    if (FAILED(args->get_PhysicalKeyStatus(&estado)) || estado.WasKeyDown) return S_OK;
    UINT vk = 0;
    if (FAILED(args->get_VirtualKey(&vk))) return S_OK;
    const bool control = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
    int tecla = 0;
    if (vk == VK_F11)
        tecla = teclaF11;
    else if (vk == VK_F5 || (vk == 'R' && control))
        tecla = teclaF5;
    else
        return S_OK;  // the page's
    // The runtime's browser process waits for this answer: it is given
    // first, and the key's work (a restyled window, a reload) comes after.
    (void)args->put_Handled(TRUE);
    eventos_->enHilo([e = eventos_, tecla] { (void)e->alTecla(tecla); });
    return S_OK;
}

void AnfitrionWindows::enfocar() {
    if (listo_) (void)controlador_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void AnfitrionWindows::navegar(const std::string& url) {
    if (!listo_) return;
    exigir(vista_->Navigate(aUtf16(url).c_str()), "no se pudo abrir la página");
}

void AnfitrionWindows::mostrarHtml(const std::string& html) {
    if (!listo_) return;
    exigir(vista_->NavigateToString(aUtf16(html).c_str()), "no se pudo mostrar la página");
}

void AnfitrionWindows::correrScript(const std::string& script) {
    // A page that is going away cannot run it: nothing to do then.
    if (listo_) (void)vista_->ExecuteScript(aUtf16(script).c_str(), nullptr);
}

std::string AnfitrionWindows::uriActual() {
    if (!listo_) return "";
    CadenaCom uri;
    if (FAILED(vista_->get_Source(&uri))) return "";
    return uri.utf8();
}

void AnfitrionWindows::ponerTitulo(const std::string& titulo) {
    if (HWND h = hwnd_) SetWindowTextW(h, aUtf16(titulo).c_str());
}

void AnfitrionWindows::ajustar() {
    HWND h = hwnd_;
    if (!listo_ || !h) return;
    RECT r{};
    GetClientRect(h, &r);
    (void)controlador_->put_Bounds(r);
}

void AnfitrionWindows::alternarPantallaCompleta() {
    HWND h = hwnd_;
    if (!h) return;
    LONG_PTR estilo = GetWindowLongPtrW(h, GWL_STYLE);
    if (!completa_) {
        lugarAntes_ = WINDOWPLACEMENT{};
        lugarAntes_.length = sizeof(lugarAntes_);
        GetWindowPlacement(h, &lugarAntes_);
        estiloAntes_ = estilo;
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info);
        SetWindowLongPtrW(h, GWL_STYLE, estiloAntes_ & mascaraPantallaCompleta);
        const RECT& m = info.rcMonitor;
        SetWindowPos(h, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        SetWindowLongPtrW(h, GWL_STYLE, estiloAntes_);
        SetWindowPlacement(h, &lugarAntes_);
        SetWindowPos(h, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    completa_ = !completa_;
    ajustar();
}

void AnfitrionWindows::presentar() {
    HWND h = hwnd_;
    if (!h) return;
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    enfocar();
}

Error AnfitrionWindows::abrirEnNavegador(const std::string& url) {
    // The shell would also start programs and open files: only web
    // addresses go to it.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return Error::nuevo("solo se abren ligas de internet");
    auto resultado = std::make_shared<std::promise<Error>>();
    std::future<Error> listo = resultado->get_future();
    eventos_->enHilo([this, url, resultado] {
        HINSTANCE r = ShellExecuteW(hwnd_.load(), L"open", aUtf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (reinterpret_cast<INT_PTR>(r) > 32)
            resultado->set_value(Error());
        else
            resultado->set_value(Error::nuevo(mensajeDelSistema(GetLastError())));
    });
    // A window that closes meanwhile never runs the call.
    if (listo.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return Error::nuevo("la ventana no respondió");
    return listo.get();
}

void AnfitrionWindows::despertar() {
    if (HWND h = hwnd_) PostMessageW(h, mensajePendientes, 0, 0);
}

void AnfitrionWindows::avisar(const std::string& titulo, const std::string& texto) {
    MessageBoxW(nullptr, aUtf16(texto).c_str(), aUtf16(titulo).c_str(), MB_OK | MB_ICONWARNING);
}

LRESULT AnfitrionWindows::procesar(HWND hwnd, UINT mensaje, WPARAM w, LPARAM l) {
    switch (mensaje) {
        case WM_DESTROY:
            // The runtime lets go of the window and its browser processes.
            if (listo_) (void)controlador_->Close();
            listo_ = false;
            PostQuitMessage(0);
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (listo_) (void)controlador_->NotifyParentWindowPositionChanged();
            break;
        case WM_SIZE:
            ajustar();
            break;
        case WM_ACTIVATE:
            if (LOWORD(w) != WA_INACTIVE) enfocar();
            break;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case mensajePendientes:
            if (eventos_) eventos_->correrPendientes();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, mensaje, w, l);
}

LRESULT CALLBACK procVentana(HWND hwnd, UINT mensaje, WPARAM w, LPARAM l) {
    AnfitrionWindows* a = elAnfitrion.load();
    // Messages sent while the window is being created come before its
    // handle is known.
    if (!a || hwnd != a->ventana()) return DefWindowProcW(hwnd, mensaje, w, l);
    return a->procesar(hwnd, mensaje, w, l);
}

// Finds the first window of this user and brings it forward.
void traerAlFrente() {
    HWND h = FindWindowW(claseDeVentana, nullptr);
    if (!h) return;
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
}

}  // namespace

Resultado<std::unique_ptr<Anfitrion>> nuevoAnfitrion() {
    // The UI thread is a single-threaded apartment, as WebView2 needs; it
    // stays one until the process ends.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Per-monitor DPI awareness (version 2) where Windows has it (Windows 10
    // 1703 and later); older systems scale the window themselves.
    if (HMODULE u = abrirDelSistema(L"user32.dll")) {
        using Fn = BOOL(WINAPI*)(HANDLE);
        if (auto f = funcionDe<Fn>(u, "SetProcessDpiAwarenessContext"))
            (void)f(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    }
    return std::unique_ptr<Anfitrion>(new AnfitrionWindows());
}

bool reclamarInstancia(std::function<void()>) {
    // The handle stays open until the process ends: it is what marks this
    // process as the first. A later start brings the window forward itself.
    HANDLE m = CreateMutexW(nullptr, FALSE, nombreDelMutex);
    if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
        traerAlFrente();
        return false;
    }
    return true;
}

}  // namespace pdv
