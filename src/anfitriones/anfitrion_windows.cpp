// The window's host on Windows: a Win32 window with the WebView2 control in
// it. The runtime is reached through WebView2Loader.dll beside the program,
// loaded at run time, so a computer without it still starts and says what
// is missing.
#include "ventana/anfitrion.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anfitriones/webview2_windows.h"
#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

using namespace wv2;

constexpr wchar_t claseDeVentana[] = L"PuntoDeVentaVentana";
constexpr wchar_t nombreDelMutex[] = L"Local\\PuntoDeVenta.Ventana";
constexpr UINT mensajePendientes = WM_APP + 1;
// Caption, system menu, sizing frame, minimize and maximize boxes off.
constexpr LONG_PTR mascaraPantallaCompleta = static_cast<LONG_PTR>(0xFF30FFFF);
// The oldest runtime the program can work with; the loader then accepts any
// installed Evergreen runtime, which is always newer.
constexpr wchar_t versionCompatible[] = L"86.0.616.0";

// ---- Small helpers ----

std::string textoDeHresult(HRESULT hr) { return mensajeDelSistema(static_cast<unsigned long>(hr)); }

// A COM string the callee allocated, freed on every way out.
struct CadenaCom {
    LPWSTR p = nullptr;
    ~CadenaCom() { CoTaskMemFree(p); }
    LPWSTR* operator&() { return &p; }
    [[nodiscard]] std::string utf8() const { return aUtf8(p); }
};

// A reference to a COM object, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { soltar(); }
    void soltar() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // Takes a reference that is already counted.
    void tomar(T* p) {
        soltar();
        p_ = p;
    }
    T** destino() {
        soltar();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
HRESULT consultar(IUnknown* o, const IID& iid, Ref<T>& destino) {
    return o->QueryInterface(iid, reinterpret_cast<void**>(destino.destino()));
}

std::wstring copiaCom(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

LPWSTR duplicarCom(const std::wstring& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
    return p;
}

// One COM object per handler: it answers for IUnknown and its interface,
// counts its references and calls a closure.
template <class I, class... A>
class Manejador final : public I {
public:
    Manejador(const IID& iid, std::function<HRESULT(A...)> f) : iid_(iid), f_(std::move(f)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --cuenta_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_ ? f_(a...) : S_OK; }

private:
    std::atomic<ULONG> cuenta_{1};
    IID iid_;
    std::function<HRESULT(A...)> f_;
};

// The environment options: only the additional browser arguments vary.
class OpcionesDelEntorno final : public ICoreWebView2EnvironmentOptions {
public:
    explicit OpcionesDelEntorno(std::wstring argumentos) : argumentos_(std::move(argumentos)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *ppv = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --cuenta_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return dar(argumentos_, v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
        argumentos_ = copiaCom(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return dar(idioma_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
        idioma_ = copiaCom(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return dar(version_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
        version_ = copiaCom(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        if (!v) return E_POINTER;
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    static HRESULT dar(const std::wstring& s, LPWSTR* v) {
        if (!v) return E_POINTER;
        *v = duplicarCom(s);
        return *v ? S_OK : E_OUTOFMEMORY;
    }
    std::atomic<ULONG> cuenta_{1};
    std::wstring argumentos_;
    std::wstring idioma_;
    std::wstring version_ = versionCompatible;
};

// ---- The loader ----

struct Cargador {
    GetAvailableCoreWebView2BrowserVersionStringFn version = nullptr;
    CreateCoreWebView2EnvironmentWithOptionsFn crearEntorno = nullptr;
    Error error;
};

template <class F>
F buscarFuncion(HMODULE m, const char* nombre) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, nombre)));
}

// Loaded once, only from the program folder by its full path; the DLL's own
// dependencies come from its folder and the system folder, never from the
// current folder.
const Cargador& cargador() {
    static const Cargador c = [] {
        Cargador c;
        std::string ruta = carpetaDelPrograma() + "\\WebView2Loader.dll";
        HMODULE m = LoadLibraryExW(aUtf16(ruta).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) {
            c.error = errorf("no se pudo cargar %s: %v", ruta, mensajeDelSistema(GetLastError()));
            return c;
        }
        c.version = buscarFuncion<GetAvailableCoreWebView2BrowserVersionStringFn>(
            m, "GetAvailableCoreWebView2BrowserVersionString");
        c.crearEntorno =
            buscarFuncion<CreateCoreWebView2EnvironmentWithOptionsFn>(m, "CreateCoreWebView2EnvironmentWithOptions");
        if (!c.version || !c.crearEntorno)
            c.error = errorf("%s no es el cargador de WebView2: %v", ruta, mensajeDelSistema(GetLastError()));
        return c;
    }();
    return c;
}

// ---- The host ----

class AnfitrionWindows;
// The one host of the process, for the window procedure. Set before the
// window exists and never cleared.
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
    // A control call that must not fail: its failure ends the program.
    bool exigir(HRESULT hr, const char* que);
    void ajustar();
    HICON cargarIcono(int lado);

    HRESULT alRecibirMensaje(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT alEmpezarNavegacion(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT alPedirRecurso(ICoreWebView2WebResourceRequestedEventArgs* args);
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

    bool completa_ = false;
    LONG_PTR estiloAntes_ = 0;
    WINDOWPLACEMENT lugarAntes_{};
};

AvisoSinMotor AnfitrionWindows::avisoSinMotor() const {
    return {"Falta un componente de Windows",
            "Para abrir el punto de venta hace falta WebView2 de Microsoft (viene con Windows 11 y con Edge).\n\n"
            "Vuelve a correr el instalador del punto de venta (lo instala) o bájalo de\n"
            "https://go.microsoft.com/fwlink/p/?LinkId=2124703",
            "falta WebView2", "WebView2"};
}

Resultado<std::string> AnfitrionWindows::versionDelMotor() {
    const Cargador& c = cargador();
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

Error AnfitrionWindows::crearControl() {
    const Cargador& c = cargador();
    if (c.error) return c.error;
    const Error fallo = Error::nuevo("no se pudo arrancar el motor de la página (WebView2)");

    std::wstring datos = aUtf16(opciones_.carpetaDelUsuario + "\\WebView2");
    std::wstring argumentos =
        opciones_.depurar ? aUtf16(fmt("--remote-debugging-port=%d", opciones_.puertoDeDepuracion)) : L"";
    Ref<ICoreWebView2EnvironmentOptions> ops;
    ops.tomar(new OpcionesDelEntorno(argumentos));

    // Both completions come back as window messages of this thread; the
    // wait below dispatches them. The state outlives this call: a window
    // closed during the wait leaves the runtime holding the handlers.
    struct Arranque {
        bool terminado = false;
        HRESULT resultado = S_OK;
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> alControlador;
    };
    auto estado = std::make_shared<Arranque>();
    HWND hwnd = hwnd_;
    estado->alControlador.tomar(
        new Manejador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, e = std::weak_ptr<Arranque>(estado)](HRESULT hr, ICoreWebView2Controller* ctl) {
                auto estado = e.lock();
                if (!estado) return S_OK;
                if (SUCCEEDED(hr) && !ctl) hr = E_POINTER;
                if (SUCCEEDED(hr)) {
                    ctl->AddRef();
                    controlador_.tomar(ctl);
                }
                estado->resultado = hr;
                estado->terminado = true;
                return S_OK;
            }));
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> alEntorno;
    alEntorno.tomar(
        new Manejador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, hwnd, estado](HRESULT hr, ICoreWebView2Environment* env) {
                if (SUCCEEDED(hr) && !env) hr = E_POINTER;
                if (SUCCEEDED(hr)) {
                    env->AddRef();
                    entorno_.tomar(env);
                    hr = env->CreateCoreWebView2Controller(hwnd, estado->alControlador.get());
                }
                if (FAILED(hr)) {
                    estado->resultado = hr;
                    estado->terminado = true;
                }
                return S_OK;
            }));

    HRESULT hr = c.crearEntorno(nullptr, datos.c_str(), ops.get(), alEntorno.get());
    if (FAILED(hr)) {
        eventos_->anotar(fmt("WebView2 no arrancó: %v", textoDeHresult(hr)));
        return fallo;
    }
    MSG m;
    while (!estado->terminado) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0 || r == -1) {
            // The window was closed before the control was ready.
            cerrada_ = true;
            return {};
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (FAILED(estado->resultado)) {
        eventos_->anotar(fmt("WebView2 no arrancó: %v", textoDeHresult(estado->resultado)));
        return fallo;
    }

    if (!exigir(controlador_->get_CoreWebView2(vista_.destino()), "no se pudo obtener la página de WebView2"))
        return fallo;
    Ref<ICoreWebView2Controller2> c2;
    if (SUCCEEDED(consultar(controlador_.get(), IID_ICoreWebView2Controller2, c2))) {
        COREWEBVIEW2_COLOR fondo{255, opciones_.fondo[0], opciones_.fondo[1], opciones_.fondo[2]};
        if (!exigir(c2->put_DefaultBackgroundColor(fondo), "no se pudo poner el color de fondo")) return fallo;
    }
    RECT r{};
    GetClientRect(hwnd, &r);
    if (!exigir(controlador_->put_Bounds(r), "no se pudo ajustar la página a la ventana")) return fallo;

    Ref<ICoreWebView2Settings> ajustes;
    if (SUCCEEDED(vista_->get_Settings(ajustes.destino())) && ajustes) {
        BOOL d = opciones_.depurar ? TRUE : FALSE;
        (void)ajustes->put_AreDevToolsEnabled(d);
        (void)ajustes->put_AreDefaultContextMenusEnabled(d);
        (void)ajustes->put_IsStatusBarEnabled(FALSE);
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

    EventRegistrationToken ficha{};
    {
        Ref<ICoreWebView2WebMessageReceivedEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return alRecibirMensaje(a); }));
        if (!exigir(vista_->add_WebMessageReceived(h.get(), &ficha), "no se pudo recibir mensajes de la página"))
            return fallo;
    }
    {
        Ref<ICoreWebView2NavigationStartingEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                              ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return alEmpezarNavegacion(a); }));
        if (!exigir(vista_->add_NavigationStarting(h.get(), &ficha), "no se pudo seguir la navegación")) return fallo;
    }
    {
        Ref<ICoreWebView2WebResourceRequestedEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return alPedirRecurso(a); }));
        if (!exigir(vista_->add_WebResourceRequested(h.get(), &ficha), "no se pudo vigilar la navegación"))
            return fallo;
    }
    {
        Ref<ICoreWebView2NavigationCompletedEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                              ICoreWebView2NavigationCompletedEventArgs*>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                eventos_->alTerminarNavegacion();
                return S_OK;
            }));
        if (!exigir(vista_->add_NavigationCompleted(h.get(), &ficha), "no se pudo seguir la navegación")) return fallo;
    }
    {
        // Raised before any script of the new document runs.
        Ref<ICoreWebView2ContentLoadingEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                              ICoreWebView2ContentLoadingEventArgs*>(
            IID_ICoreWebView2ContentLoadingEventHandler, [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                eventos_->alCambiarDocumento();
                return S_OK;
            }));
        if (!exigir(vista_->add_ContentLoading(h.get(), &ficha), "no se pudo seguir la navegación")) return fallo;
    }
    {
        Ref<ICoreWebView2ProcessFailedEventHandler> h;
        h.tomar(
            new Manejador<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
                    eventos_->alFallarProceso();
                    return S_OK;
                }));
        if (!exigir(vista_->add_ProcessFailed(h.get(), &ficha), "no se pudo vigilar el proceso de la página"))
            return fallo;
    }
    {
        Ref<ICoreWebView2AcceleratorKeyPressedEventHandler> h;
        h.tomar(new Manejador<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                              ICoreWebView2AcceleratorKeyPressedEventArgs*>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
                return alPulsarTecla(a);
            }));
        if (!exigir(controlador_->add_AcceleratorKeyPressed(h.get(), &ficha), "no se pudo recibir las teclas"))
            return fallo;
    }

    if (!exigir(vista_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT),
                "no se pudo vigilar la navegación"))
        return fallo;
    if (!exigir(vista_->AddScriptToExecuteOnDocumentCreated(aUtf16(opciones_.scriptInicial).c_str(), nullptr),
                "no se pudo preparar el puente de la página"))
        return fallo;
    listo_ = true;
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

// The address without its fragment: that is what a document request names.
std::wstring sinFragmento(std::wstring uri) {
    auto p = uri.find(L'#');
    if (p != std::wstring::npos) uri.resize(p);
    return uri;
}

HRESULT AnfitrionWindows::alEmpezarNavegacion(ICoreWebView2NavigationStartingEventArgs* args) {
    CadenaCom uri;
    if (FAILED(args->get_Uri(&uri)) || !uri.p) return S_OK;
    navegacionesArriba_.push_back(sinFragmento(uri.p));
    // Navigations that never ask for a document (about:, data:) stay
    // listed; only a few recent ones matter.
    if (navegacionesArriba_.size() > 8) navegacionesArriba_.erase(navegacionesArriba_.begin());
    return S_OK;
}

HRESULT AnfitrionWindows::alPedirRecurso(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> pedido;
    if (FAILED(args->get_Request(pedido.destino())) || !pedido) return S_OK;
    CadenaCom uri;
    if (FAILED(pedido->get_Uri(&uri)) || !uri.p) return S_OK;
    // Documents of frames inside the page (a payment form, a map) load as
    // the page asks: the guard only keeps the window itself on its site.
    std::wstring clave = sinFragmento(uri.p);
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

HRESULT AnfitrionWindows::alPulsarTecla(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND tipo = 0;
    if (FAILED(args->get_KeyEventKind(&tipo))) return S_OK;
    if (tipo != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && tipo != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS estado{};
    if (FAILED(args->get_PhysicalKeyStatus(&estado)) || estado.WasKeyDown) return S_OK;
    UINT tecla = 0;
    if (FAILED(args->get_VirtualKey(&tecla))) return S_OK;
    bool usada = eventos_->alTecla(static_cast<int>(tecla));
    (void)args->put_Handled(usada ? TRUE : FALSE);
    return S_OK;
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
    if (listo_) (void)controlador_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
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
            if (LOWORD(w) != WA_INACTIVE && listo_)
                (void)controlador_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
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
    if (HMODULE u = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using Fn = BOOL(WINAPI*)(HANDLE);
        if (auto f = buscarFuncion<Fn>(u, "SetProcessDpiAwarenessContext"))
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
