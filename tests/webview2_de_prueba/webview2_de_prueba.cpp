// A stand-in WebView2 runtime for the tests under Wine: a DLL named
// WebView2Loader.dll with the loader's two functions and recording objects
// behind them. Its "control" is a real child window. What the program asks
// of it is written, one line each, to the file named by PDV_WV2_REGISTRO;
// events are raised on the UI thread from the orders that the test appends
// to the file named by PDV_WV2_ORDENES (read every 50 ms).
//
//   PDV_WV2_VERSION     the version to report; "falla" fails the lookup,
//                       "vacia" reports none (default "120.0.2210.91")
//   PDV_WV2_AJUSTES     "viejos": the settings lack versions 4 and 6
//   PDV_WV2_ENTORNO     "falla": the environment cannot be made; "tarde": it
//                       fails in its completion; "nunca": it never completes
//
// Orders, one line each, fields separated by tabs:
//   navegar <uri>                 a top-level navigation started by the page
//   fallacarga <uri> <estado>     the same, failing with that web error status
//   errorhttp <uri>               the same, answered with an HTTP error page
//   marco <uri>                   a document request of a frame in the page
//   ventana <uri>                 the page asks for a new window (a link
//                                 with target=_blank, window.open)
//   mensaje <origen> <texto>      a string message of the page
//   mensajejson <origen> <json>   a message that is not a string
//   falla                         the page's process died
//   tecla <vk> <repetida 0|1> [ctrl]   a key went down in the page
//   cuentas                       writes how many event objects are alive
//
// Like the runtime, the document-created script is in place only some time
// after it was added (its completion says so), and a new-window request
// that nobody handles opens a second window (recorded as "segunda-ventana").
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "anfitriones/com_windows.h"
#include "anfitriones/webview2_windows.h"

using namespace pdv::wv2;

namespace {

// Converts through two calls: the first, given -1, returns the byte count with the terminator, so
// L"ab" gives n = 3 and a string of 2. The second writes all 3 bytes, the last being a null that
// falls on the string's own terminator. An empty input gives n = 1 and skips the second call; a
// null pointer gives an empty string, which lets the recording code pass on optional arguments
// unchecked.
std::string utf8(const wchar_t* w) {
    if (!w) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// The inverse of utf8, with the same arithmetic: the count includes the terminator, the string
// does not. Conversion stops at the first null character, because c_str() is passed with length
// -1.
std::wstring utf16(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

// An unset variable, an empty one and one too long for the buffer all come back as an empty
// string. On success the call returns the length without the terminator, so 2047 characters still
// fit; a longer value returns the size it would need, at least 2048, and fails the second test.
// Callers therefore treat an empty result as "use the default".
std::string variable(const char* nombre) {
    wchar_t buf[2048];
    DWORD n = GetEnvironmentVariableW(utf16(nombre).c_str(), buf, 2048);
    return n > 0 && n < 2048 ? utf8(buf) : "";
}

// One line per call; line ends and backslashes inside are escaped.
void anotar(const std::string& linea) {
    // The path is looked up again at each call, and with no path nothing is recorded, so callers
    // need no check of their own.
    std::string ruta = variable("PDV_WV2_REGISTRO");
    if (ruta.empty()) return;
    std::string s;
    // Escaping the backslash as well keeps the record reversible: a real line end becomes \n,
    // while a backslash followed by the letter n becomes \\n. Working byte by byte is sound in
    // UTF-8, where no byte of a multi-byte character equals any of these three.
    for (char c : linea) {
        if (c == '\\')
            s += "\\\\";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else
            s += c;
    }
    // Opened and closed for each line, so that a test reading the file while the program runs
    // finds every finished line there. Append mode keeps what earlier calls wrote, and binary mode
    // keeps the line end as a single byte.
    std::ofstream f(utf16(ruta).c_str(), std::ios::app | std::ios::binary);
    f << s << '\n';
}

// Changed just by the constructor and destructor of Objeto and written out by the order "cuentas".
// It covers the long-lived objects too: a running controller and its view account for 2, so a test
// should compare counts before and after rather than expect zero.
std::atomic<long> vivos{0};

// Every stand-in object is counted while it lives.
template <class I>
class Objeto : public pdv::ObjetoCom<I> {
public:
    Objeto() : pdv::ObjetoCom<I>(IID_IUnknown) { ++vivos; }
    ~Objeto() override { --vivos; }

protected:
    bool acepta(REFIID) override { return false; }
};

// Ends a method declaration with a body that reports E_NOTIMPL and leaves the out parameters
// untouched. The interfaces are abstract, so each of their methods needs some body before the
// class can be instantiated; when the program starts to use one of these methods, replace the
// macro with a real body.
#define NO_HACE(...) \
    override { return E_NOTIMPL; }
// A getter that gives a value.
#define DA(metodo, tipo, valor)                          \
    HRESULT STDMETHODCALLTYPE metodo(tipo* v) override { \
        *v = valor;                                      \
        return S_OK;                                     \
    }

// ---- Event arguments ----

class Respuesta final : public Objeto<ICoreWebView2WebResourceResponse> {
public:
    // Keeps the status and the reason, which Vista::documento reads back to record how the program
    // answered. The content and headers given to Entorno::CreateWebResourceResponse are recorded
    // there and not stored here.
    Respuesta(int estado, std::wstring razon) : estado_(estado), razon_(std::move(razon)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) NO_HACE();
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
        *v = estado_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) NO_HACE();
    // The string is a fresh copy that the caller owns and releases with CoTaskMemFree, as
    // documento does. The other string getters below hand out their copies in the same way.
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override {
        *v = pdv::duplicarCom(razon_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) NO_HACE();

private:
    int estado_;
    std::wstring razon_;
};

// A request that knows its address and reports GET as its method. ArgsRecurso makes a new one each
// time a handler asks for it.
class Pedido final : public Objeto<ICoreWebView2WebResourceRequest> {
public:
    explicit Pedido(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = pdv::duplicarCom(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
        *v = pdv::duplicarCom(L"GET");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) NO_HACE();
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) NO_HACE();

private:
    std::wstring uri_;
};

// Carries one document request to a handler and brings its answer back: the handler calls
// put_Response, and documento looks at respuesta() once Invoke has returned. It owns one reference
// to the response it holds, given back in the destructor.
class ArgsRecurso final : public Objeto<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ArgsRecurso(std::wstring uri) : uri_(std::move(uri)) {}
    ~ArgsRecurso() override {
        if (respuesta_) respuesta_->Release();
    }
    // The creation reference passes to the caller. A handler that asks twice gets two objects, and
    // one that forgets to release them shows up in the count written by "cuentas".
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
        *v = new Pedido(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
        *v = respuesta_;
        if (respuesta_) respuesta_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        // The new response is retained before the old one is released. In the other order, setting
        // the same response twice could destroy it in between. A null argument clears the answer,
        // and the document then counts as not answered.
        if (r) r->AddRef();
        if (respuesta_) respuesta_->Release();
        respuesta_ = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
        *v = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    // Lends the pointer without adding a reference, unlike get_Response: use it only while these
    // arguments are alive and the response has not been replaced.
    ICoreWebView2WebResourceResponse* respuesta() const { return respuesta_; }

private:
    std::wstring uri_;
    ICoreWebView2WebResourceResponse* respuesta_ = nullptr;
};

// One object is made per handler and per navigation. The handler's verdict stays in cancelar_,
// which is public so that navegacionArriba can read it after Invoke and before the release that
// may destroy the object.
class ArgsNavegacion final : public Objeto<ICoreWebView2NavigationStartingEventArgs> {
public:
    // The number is the one that ArgsTerminada later reports for the same navigation, so a handler
    // can match an end with its start.
    ArgsNavegacion(std::wstring uri, UINT64 numero) : uri_(std::move(uri)), numero_(numero) {}
    DA(get_Uri, LPWSTR, pdv::duplicarCom(uri_))
    DA(get_IsUserInitiated, BOOL, TRUE)
    DA(get_IsRedirected, BOOL, FALSE)
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) NO_HACE();
    DA(get_Cancel, BOOL, cancelar_)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancelar_ = v;
        return S_OK;
    }
    DA(get_NavigationId, UINT64, numero_)
    BOOL cancelar_ = FALSE;

private:
    std::wstring uri_;
    UINT64 numero_;
};

class ArgsTerminada final : public Objeto<ICoreWebView2NavigationCompletedEventArgs> {
public:
    ArgsTerminada(bool bien, COREWEBVIEW2_WEB_ERROR_STATUS estado, UINT64 numero)
        : bien_(bien), estado_(estado), numero_(numero) {}
    DA(get_IsSuccess, BOOL, bien_ ? TRUE : FALSE)
    DA(get_WebErrorStatus, COREWEBVIEW2_WEB_ERROR_STATUS, estado_)
    DA(get_NavigationId, UINT64, numero_)

private:
    bool bien_;
    COREWEBVIEW2_WEB_ERROR_STATUS estado_;
    UINT64 numero_;
};

// Works like ArgsNavegacion: nuevaVentana reads manejada_ after the handler returns. Deferrals are
// not implemented, so a handler has to decide within the call.
class ArgsVentana final : public Objeto<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit ArgsVentana(std::wstring uri) : uri_(std::move(uri)) {}
    DA(get_Uri, LPWSTR, pdv::duplicarCom(uri_))
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) NO_HACE();
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        manejada_ = v;
        return S_OK;
    }
    DA(get_Handled, BOOL, manejada_)
    DA(get_IsUserInitiated, BOOL, TRUE)
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) NO_HACE();
    BOOL manejada_ = FALSE;

private:
    std::wstring uri_;
};

// The flag cadena separates the two message orders: true for "mensaje", false for "mensajejson".
// It affects just TryGetWebMessageAsString; the JSON getter returns the text as the order gave it
// in both cases.
class ArgsMensaje final : public Objeto<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    ArgsMensaje(std::wstring origen, std::wstring texto, bool cadena)
        : origen_(std::move(origen)), texto_(std::move(texto)), cadena_(cadena) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        *v = pdv::duplicarCom(origen_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
        *v = pdv::duplicarCom(texto_);
        return S_OK;
    }
    // The output is set to null before the failure return, so a caller that frees the pointer
    // whatever the result does no harm. This failure is how a program tells a message that is not
    // a string.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        *v = nullptr;
        if (!cadena_) return E_INVALIDARG;
        *v = pdv::duplicarCom(texto_);
        return S_OK;
    }

private:
    std::wstring origen_, texto_;
    bool cadena_;
};

class ArgsTecla final : public Objeto<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    ArgsTecla(UINT tecla, bool repetida) : tecla_(tecla), repetida_(repetida) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
        *v = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override {
        *v = tecla_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* v) override {
        *v = 0;
        return S_OK;
    }
    // The fifth field says whether the key was already down, and it is how a handler tells an
    // automatic repeat from a first press. The other fields are the same for every key, so a
    // handler must identify the key through get_VirtualKey.
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* v) override {
        *v = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0x57, FALSE, FALSE, repetida_ ? TRUE : FALSE, FALSE};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        *v = manejada_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        manejada_ = v;
        return S_OK;
    }
    BOOL manejada_ = FALSE;

private:
    UINT tecla_;
    bool repetida_;
};

// ---- Settings ----

class Ajustes final : public Objeto<ICoreWebView2Settings6> {
public:
    // The choice between old and new settings is fixed at construction. The methods exist either
    // way; what changes is which interfaces acepta lets a caller reach.
    explicit Ajustes(bool nuevos) : nuevos_(nuevos) {}

// Makes a getter and setter pair for one setting. The setter just records, for example, "ajuste
// IsScriptEnabled=0", and the getter goes on giving TRUE, so a test must check settings in the
// record and not by reading them back.
#define AJUSTE(nombre)                                                \
    HRESULT STDMETHODCALLTYPE get_##nombre(BOOL* v) override {        \
        *v = TRUE;                                                    \
        return S_OK;                                                  \
    }                                                                 \
    HRESULT STDMETHODCALLTYPE put_##nombre(BOOL v) override {         \
        anotar(std::string("ajuste " #nombre "=") + (v ? "1" : "0")); \
        return S_OK;                                                  \
    }
    AJUSTE(IsScriptEnabled)
    AJUSTE(IsWebMessageEnabled)
    AJUSTE(AreDefaultScriptDialogsEnabled)
    AJUSTE(IsStatusBarEnabled)
    AJUSTE(AreDevToolsEnabled)
    AJUSTE(AreDefaultContextMenusEnabled)
    AJUSTE(AreHostObjectsAllowed)
    AJUSTE(IsZoomControlEnabled)
    AJUSTE(IsBuiltInErrorPageEnabled)
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) NO_HACE();
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) NO_HACE();
    AJUSTE(AreBrowserAcceleratorKeysEnabled)
    AJUSTE(IsPasswordAutosaveEnabled)
    AJUSTE(IsGeneralAutofillEnabled)
    AJUSTE(IsPinchZoomEnabled)
    AJUSTE(IsSwipeNavigationEnabled)
#undef AJUSTE

protected:
    // The base settings are granted in both modes. Versions 4 and 6 are granted together or not at
    // all, which lets a test see how the program copes when its query for the newer settings is
    // refused.
    bool acepta(REFIID riid) override {
        if (IsEqualIID(riid, IID_ICoreWebView2Settings)) return true;
        return nuevos_ &&
               (IsEqualIID(riid, IID_ICoreWebView2Settings4) || IsEqualIID(riid, IID_ICoreWebView2Settings6));
    }

private:
    bool nuevos_;
};

// ---- The control ----

constexpr UINT_PTR temporizador = 1;
// Both timers run on the control's window, and procControl tells them apart by this number, so the
// two must differ.
constexpr UINT_PTR temporizadorDelScript = 2;
// Carries in its LPARAM a pointer to a std::function on the heap. The window procedure that
// receives it runs the function and then deletes it, so each posted pointer must be handled
// exactly once. The control's window and the environment's window both use this message.
constexpr UINT mensajeAsincrono = WM_APP + 40;

// The handlers of one event, in the order they were added. Those who raise events walk v directly,
// so a handler must not add another for the same event while it is being called: the vector could
// reallocate under the loop.
template <class H>
struct Lista {
    std::vector<H*> v;
    // Takes a reference so that the pointer stays valid after the caller drops its own. The token
    // is the position counted from 1: the first handler gets 1, the second 2. A null token pointer
    // is allowed, a null handler is refused before anything is recorded.
    HRESULT agregar(H* h, EventRegistrationToken* t, const char* nombre) {
        if (!h) return E_INVALIDARG;
        h->AddRef();
        v.push_back(h);
        if (t) t->value = static_cast<__int64>(v.size());
        anotar(std::string("manejador ") + nombre);
        return S_OK;
    }
};

// The two classes need each other: the controller holds a view, and the view asks the controller
// for its window. Members of Controlador that use the view are therefore defined after Vista.
class Vista;

// Owns the child window's handle and one reference to its Vista, and raises the key events; all
// the page events come from the Vista. The view's pointer back is not counted, which avoids a
// cycle that would keep both alive for ever.
class Controlador final : public Objeto<ICoreWebView2Controller2> {
public:
    Controlador(HWND padre);
    ~Controlador() override;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
        GetWindowRect(hijo_, r);
        return S_OK;
    }
    // MoveWindow wants a size where the interface gives edges: (10, 20, 110, 70) becomes position
    // 10, 20 and size 100 by 50. The record keeps the edges as they were passed.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        MoveWindow(hijo_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        anotar("limites " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) NO_HACE();
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) NO_HACE();
    // Really moves the keyboard focus to the child window, so what the program sees of focus
    // changes is genuine, and records the reason as its number.
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON razon) override {
        SetFocus(hijo_);
        anotar("foco " + std::to_string(razon));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                        EventRegistrationToken* t) override {
        return teclas_.agregar(h, t, "AcceleratorKeyPressed");
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
        *v = GetParent(hijo_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) NO_HACE();
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Just records the call. The child window and its timers stay until the parent window is
    // destroyed, so orders can still be carried out after this.
    HRESULT STDMETHODCALLTYPE Close() override {
        anotar("cerrar");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) NO_HACE();
    // The alpha value is written first, then red, green and blue, so an opaque color gives a line
    // starting with "fondo 255,".
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        anotar("fondo " + std::to_string(c.A) + "," + std::to_string(c.R) + "," + std::to_string(c.G) + "," +
               std::to_string(c.B));
        return S_OK;
    }

    void tecla(UINT vk, bool repetida, bool control);
    HWND hijo() const { return hijo_; }
    // Lends the view without adding a reference; get_CoreWebView2 is the one that gives the caller
    // its own.
    Vista* vista() const { return vista_; }

protected:
    bool acepta(REFIID riid) override {
        return IsEqualIID(riid, IID_ICoreWebView2Controller) || IsEqualIID(riid, IID_ICoreWebView2Controller2);
    }

private:
    HWND hijo_ = nullptr;
    Vista* vista_ = nullptr;
    Lista<ICoreWebView2AcceleratorKeyPressedEventHandler> teclas_;
};

// Plays the page. Its registered handlers wait in one list per event, and the methods after
// despues raise those events, either from a posted call of the program or from an order read by
// leerOrdenes. Both paths run in the control's window procedure, hence on the thread that created
// the window, and no locking is needed.
class Vista final : public Objeto<ICoreWebView2> {
public:
    explicit Vista(Controlador* c) : c_(c) {}

    // Each call makes a separate object owned by the caller. As the settings keep no values,
    // having several of them makes no difference.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
        *v = new Ajustes(variable("PDV_WV2_AJUSTES") != "viejos");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        *v = pdv::duplicarCom(fuente_);
        return S_OK;
    }
    // Returns before any event is raised, so a program that registers a handler right after this
    // call still sees the navigation. The address is copied into the function because the caller's
    // string may be gone by the time it runs.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        anotar("navegar " + utf8(uri));
        despues([this, u = std::wstring(uri)] { navegacion(u); });
        return S_OK;
    }
    // Goes through the same events as a loaded page, under the address about:blank. The text is
    // recorded and otherwise unused, the resource handlers are not asked, and the result of
    // navegacionArriba is not consulted, so a cancel has no effect here.
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        anotar("html " + utf8(html));
        despues([this] {
            UINT64 numero = ++navegaciones_;
            navegacionArriba(L"about:blank", numero);
            nuevoDocumento();
            fuente_ = L"about:blank";
            terminar(numero);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return empiezan_.agregar(h, t, "NavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken* t) override {
        return cargas_.agregar(h, t, "ContentLoading");
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
        NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
        NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return terminadas_.agregar(h, t, "NavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                          EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                           EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                      EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return fallas_.agregar(h, t, "ProcessFailed");
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) NO_HACE();
    // Without a completion handler there is nothing to wait for and no timer is set. Setting a
    // running timer again restarts it, so two scripts added 100 ms apart complete together, about
    // 400 ms after the first.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
        anotar("script " + utf8(script));
        if (h) {
            h->AddRef();
            alAgregarScript_.push_back(h);
            // In place a while later: a program that does not wait loads
            // its first page before this.
            SetTimer(c_->hijo(), temporizadorDelScript, 300, nullptr);
        }
        return S_OK;
    }
    void scriptAgregado() {
        // Window timers repeat until killed; without this the function would run again every 300
        // ms.
        KillTimer(c_->hijo(), temporizadorDelScript);
        // The list is taken away before any handler is called. A completion that adds another
        // script then fills the now empty member and starts a new timer, instead of changing the
        // vector being walked.
        auto lista = std::move(alAgregarScript_);
        alAgregarScript_.clear();
        for (auto* h : lista) {
            anotar("script-listo");
            h->Invoke(S_OK, L"1");
            h->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) NO_HACE();
    // The script is recorded and not run, and the completion handler is not called, so nothing in
    // the program may wait for a result.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
        anotar("ejecutar " + utf8(script));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler*) NO_HACE();
    HRESULT STDMETHODCALLTYPE Reload() NO_HACE();
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) NO_HACE();
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return mensajes_.agregar(h, t, "WebMessageReceived");
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                         ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
        NO_HACE();
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) NO_HACE();
    HRESULT STDMETHODCALLTYPE GoBack() NO_HACE();
    HRESULT STDMETHODCALLTYPE GoForward() NO_HACE();
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
        NO_HACE();
    HRESULT STDMETHODCALLTYPE Stop() NO_HACE();
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return ventanas_.agregar(h, t, "NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                       EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) NO_HACE();
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) NO_HACE();
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) NO_HACE();
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() NO_HACE();
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) NO_HACE();
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return recursos_.agregar(h, t, "WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) NO_HACE();
    // Filters are recorded but not applied: documento asks every resource handler about every
    // document, whatever was registered here. A test that cares about the filter must look for
    // this line.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) override {
        anotar("filtro " + utf8(uri) + " " + std::to_string(c));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) NO_HACE();
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                       EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) NO_HACE();

    // Runs after the current call has returned, as the runtime does.
    void despues(std::function<void()> f) {
        // The function travels as a raw pointer in the message, and procControl deletes it after
        // running it. Posted messages keep their order, so two calls to this method run in the
        // order they were made. The control's window must already exist.
        auto* p = new std::function<void()>(std::move(f));
        PostMessageW(c_->hijo(), mensajeAsincrono, 0, reinterpret_cast<LPARAM>(p));
    }

    // Raises NavigationStarting; true when a handler cancelled it.
    bool navegacionArriba(const std::wstring& uri, UINT64 numero) {
        bool cancelada = false;
        // Every handler is called, even after one has cancelled, and a single cancel is enough.
        // Each gets its own arguments, so none sees what an earlier one decided.
        for (auto* h : empiezan_.v) {
            auto* a = new ArgsNavegacion(uri, numero);
            h->Invoke(this, a);
            cancelada = cancelada || a->cancelar_;
            a->Release();
        }
        return cancelada;
    }
    // Asks the handlers about a document; true when one answered for it.
    bool documento(const std::wstring& uri) {
        bool respondida = false;
        for (auto* h : recursos_.v) {
            auto* a = new ArgsRecurso(uri);
            h->Invoke(this, a);
            // Any response at all counts as an answer, whatever its status, because the callers
            // treat an answered document as blocked. The pointer is borrowed from the arguments,
            // so it must be read before they are released; the reason is a copy and is freed here.
            if (ICoreWebView2WebResourceResponse* r = a->respuesta()) {
                int estado = 0;
                LPWSTR razon = nullptr;
                r->get_StatusCode(&estado);
                r->get_ReasonPhrase(&razon);
                anotar("respuesta " + std::to_string(estado) + " " + utf8(razon));
                CoTaskMemFree(razon);
                respondida = true;
            }
            a->Release();
        }
        return respondida;
    }
    // The defaults describe a successful end. Each navigation must reach this exactly once with
    // the number it started with, or handlers that pair starts with ends would be left waiting.
    void terminar(UINT64 numero, bool bien = true,
                  COREWEBVIEW2_WEB_ERROR_STATUS estado = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN) {
        for (auto* h : terminadas_.v) {
            auto* a = new ArgsTerminada(bien, estado, numero);
            h->Invoke(this, a);
            a->Release();
        }
    }
    // Tells the handlers that a new document begins. The arguments are null, so a handler for this
    // event must not use them.
    void nuevoDocumento() {
        for (auto* h : cargas_.v) h->Invoke(this, nullptr);
    }
    // `estado` 0: the page loads; -1: the server answers with an HTTP error
    // page; any other: the load fails with that web error status.
    void navegacion(const std::wstring& uri, int estado = 0) {
        // The number is taken before anything can fail, so cancelled and blocked navigations use
        // one up too and every end still matches its own start.
        UINT64 numero = ++navegaciones_;
        // The checks run from the earliest refusal to the latest: cancelled by a handler, a scheme
        // that is not for the page, answered by a resource handler, and a failed load. The first
        // that applies records its word, ends the navigation and returns, so the later handlers
        // are not asked and the current address does not change.
        if (navegacionArriba(uri, numero)) {
            anotar("cancelado " + utf8(uri.c_str()));
            terminar(numero, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. It accepts both http and https addresses, while "mailto:" ends here without
        // reaching the resource handlers.
        if (uri.rfind(L"http", 0) != 0) {
            // The runtime hands other schemes to the system.
            anotar("externo " + utf8(uri.c_str()));
            terminar(numero, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        if (documento(uri)) {
            anotar("bloqueado " + utf8(uri.c_str()));
            terminar(numero, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        // The value -1 passes this test on purpose: the page then loads, with ContentLoading and a
        // new address, and the last line reports it as failed because the value is not 0. An order
        // "fallacarga" with status 0 behaves like "navegar".
        if (estado > 0) {
            anotar("no-cargado " + utf8(uri.c_str()));
            terminar(numero, false, estado);
            return;
        }
        // The new address is stored after the ContentLoading handlers have run and before the
        // completion is raised. A handler that calls get_Source gets the previous page's address
        // in the first event and the new one in the second.
        nuevoDocumento();
        fuente_ = uri;
        anotar("cargado " + utf8(uri.c_str()));
        // An HTTP error page is a page, reported as a failure of unknown kind.
        terminar(numero, estado == 0);
    }
    // Raises the event and records the outcome; no window is opened in either case. With no
    // handler registered the request counts as not handled.
    void nuevaVentana(const std::wstring& uri) {
        BOOL manejada = FALSE;
        for (auto* h : ventanas_.v) {
            auto* a = new ArgsVentana(uri);
            h->Invoke(this, a);
            manejada = manejada || a->manejada_;
            a->Release();
        }
        anotar((manejada ? "ventana-manejada " : "segunda-ventana ") + utf8(uri.c_str()));
    }
    // A frame goes through the resource handlers alone: it raises no navigation events, takes no
    // navigation number and leaves the page's address as it was.
    void marco(const std::wstring& uri) {
        if (documento(uri))
            anotar("marco-bloqueado " + utf8(uri.c_str()));
        else
            anotar("marco-cargado " + utf8(uri.c_str()));
    }
    void mensaje(const std::wstring& origen, const std::wstring& texto, bool cadena) {
        for (auto* h : mensajes_.v) {
            auto* a = new ArgsMensaje(origen, texto, cadena);
            h->Invoke(this, a);
            a->Release();
        }
    }
    // The handlers get null arguments, so they cannot ask what kind of failure it was. The view
    // itself keeps working, and later orders are still carried out.
    void falla() {
        for (auto* h : fallas_.v) h->Invoke(this, nullptr);
    }

protected:
    bool acepta(REFIID riid) override { return IsEqualIID(riid, IID_ICoreWebView2); }

private:
    // Not counted. The controller owns this view, and each use of the pointer relies on the
    // controller still being alive.
    Controlador* c_;
    std::wstring fuente_ = L"about:blank";
    Lista<ICoreWebView2NavigationStartingEventHandler> empiezan_;
    Lista<ICoreWebView2WebResourceRequestedEventHandler> recursos_;
    Lista<ICoreWebView2NavigationCompletedEventHandler> terminadas_;
    Lista<ICoreWebView2ContentLoadingEventHandler> cargas_;
    Lista<ICoreWebView2WebMessageReceivedEventHandler> mensajes_;
    Lista<ICoreWebView2ProcessFailedEventHandler> fallas_;
    Lista<ICoreWebView2NewWindowRequestedEventHandler> ventanas_;
    // Completion handlers waiting for the script timer, each with one reference that
    // scriptAgregado gives back after calling it.
    std::vector<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> alAgregarScript_;
    UINT64 navegaciones_ = 0;
};

void Controlador::tecla(UINT vk, bool repetida, bool control) {
    // The thread's keyboard state is what the program reads for Ctrl.
    BYTE antes[256], ahora[256];
    // The state is an array with one byte per virtual key, whose high bit means "down". The
    // generic and the left Ctrl are both set, so the program sees the same whichever it asks for,
    // and both are cleared when the order does not say "ctrl".
    GetKeyboardState(antes);
    std::copy(antes, antes + 256, ahora);
    ahora[VK_CONTROL] = ahora[VK_LCONTROL] = control ? 0x80 : 0;
    SetKeyboardState(ahora);
    HWND padre = GetParent(hijo_);
    for (auto* h : teclas_.v) {
        // Read anew for each handler, so that a change made by one is not charged to the next. An
        // unchanged style adds nothing to the line; a changed one adds "ventana-cambiada-dentro".
        LONG_PTR estilo = GetWindowLongPtrW(padre, GWL_STYLE);
        auto* a = new ArgsTecla(vk, repetida);
        h->Invoke(this, a);
        // The browser process waits for the answer: the window must not
        // be restyled while it does.
        bool igual = GetWindowLongPtrW(padre, GWL_STYLE) == estilo;
        anotar("tecla " + std::to_string(vk) + " manejada=" + (a->manejada_ ? "1" : "0") +
               (igual ? "" : " ventana-cambiada-dentro"));
        a->Release();
    }
    // Puts back the state saved above, so that a simulated Ctrl does not stay down for later
    // orders or for real input.
    SetKeyboardState(antes);
    // An order for a key leaves a line even when nobody listens, so a test need not tell silence
    // from an order not read yet.
    if (teclas_.v.empty()) anotar("tecla " + std::to_string(vk) + " sin manejador");
}

HRESULT Controlador::get_CoreWebView2(ICoreWebView2** v) {
    *v = vista_;
    // The caller receives a reference of its own and has to release it; the controller keeps the
    // one it was built with.
    vista_->AddRef();
    return S_OK;
}

// The controller that receives the orders: the one constructed last.
Controlador* elControlador = nullptr;
// Offset in bytes of the first order not yet read. It lives as long as the DLL is loaded and is
// not reset, so the test must keep appending to the same file: in one that was cut short and
// rewritten, the part before this offset would be skipped.
std::streamoff leido = 0;

// Splits at tabs: "tecla", "65", "0" and "ctrl" make four fields. An empty field in the middle is
// kept, but a trailing one is not, so "mensaje" with an origin and an empty text gives two fields
// and leerOrdenes ignores it. A tab inside a message's text cuts the text there.
std::vector<std::string> partir(const std::string& linea) {
    std::vector<std::string> r;
    std::string campo;
    std::istringstream s(linea);
    while (std::getline(s, campo, '\t')) r.push_back(campo);
    return r;
}

// Reads all the new lines first and carries them out afterwards. As leido has already moved past
// them, a handler that runs a message loop of its own, in which the timer fires again, cannot
// cause an order to be carried out twice.
void leerOrdenes() {
    std::string ruta = variable("PDV_WV2_ORDENES");
    if (ruta.empty() || !elControlador) return;
    // Binary mode makes the offsets plain byte counts. It also keeps a carriage return as part of
    // the last field, so orders must end in a bare line feed: "falla" followed by a carriage
    // return matches nothing.
    std::ifstream f(utf16(ruta).c_str(), std::ios::binary);
    if (!f) return;
    f.seekg(leido);
    std::string linea;
    std::vector<std::string> ordenes;
    while (true) {
        std::streamoff antes = f.tellg();
        // A last line without its line feed is still returned by getline, but with the end-of-file
        // flag set, so it is dropped and leido stays at its start. If leido is 20 and the file
        // goes on with "falla", a line feed and "tec", the first is taken, leido becomes 26, and
        // the next reading starts again at "tec".
        if (!std::getline(f, linea) || f.eof()) {
            // Only whole lines: a line still being written waits.
            (void)antes;
            break;
        }
        leido = f.tellg();
        ordenes.push_back(linea);
    }
    Vista* v = elControlador->vista();
    for (const auto& o : ordenes) {
        auto c = partir(o);
        if (c.empty()) continue;
        // An order with an unknown name or too few fields is skipped without a trace. The status
        // of "fallacarga" and the key of "tecla" must be decimal numbers, since the conversions
        // throw on any other text.
        if (c[0] == "navegar" && c.size() > 1)
            v->navegacion(utf16(c[1]));
        else if (c[0] == "fallacarga" && c.size() > 2)
            v->navegacion(utf16(c[1]), std::stoi(c[2]));
        else if (c[0] == "errorhttp" && c.size() > 1)
            v->navegacion(utf16(c[1]), -1);
        else if (c[0] == "ventana" && c.size() > 1)
            v->nuevaVentana(utf16(c[1]));
        else if (c[0] == "marco" && c.size() > 1)
            v->marco(utf16(c[1]));
        else if ((c[0] == "mensaje" || c[0] == "mensajejson") && c.size() > 2)
            v->mensaje(utf16(c[1]), utf16(c[2]), c[0] == "mensaje");
        else if (c[0] == "falla")
            v->falla();
        else if (c[0] == "tecla" && c.size() > 2)
            elControlador->tecla(static_cast<UINT>(std::stoul(c[1])), c[2] == "1", c.size() > 3 && c[3] == "ctrl");
        else if (c[0] == "cuentas")
            anotar("vivos " + std::to_string(vivos.load()));
    }
}

// Everything the control does on its own starts here: the reading of orders, the delayed script
// completions and the functions posted by despues. None of it happens unless the program keeps its
// message loop running.
LRESULT CALLBACK procControl(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_TIMER && w == temporizador) {
        leerOrdenes();
        return 0;
    }
    if (m == WM_TIMER && w == temporizadorDelScript) {
        if (elControlador) elControlador->vista()->scriptAgregado();
        return 0;
    }
    if (m == mensajeAsincrono) {
        // Ownership of the function arrives with the message. It is deleted after the call, which
        // also destroys whatever it captured.
        auto* f = reinterpret_cast<std::function<void()>*>(l);
        (*f)();
        delete f;
        return 0;
    }
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint marks the window as painted; if this message were consumed without it,
        // Windows would go on sending it.
        HDC dc = BeginPaint(h, &ps);
        HBRUSH b = CreateSolidBrush(RGB(250, 250, 249));
        FillRect(dc, &ps.rcPaint, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

Controlador::Controlador(HWND padre) {
    static bool registrada = false;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    // A class name can be registered just once per module, so later controllers reuse the first
    // registration. The class is registered and the window created with the same module handle,
    // the program's, because the class is looked up by both.
    if (!registrada) {
        WNDCLASSW c{};
        c.lpfnWndProc = procControl;
        c.hInstance = inst;
        c.lpszClassName = L"WebView2DePrueba";
        RegisterClassW(&c);
        registrada = true;
    }
    // The client rectangle starts at 0, 0, so its right and bottom edges are also the width and
    // height: the control fills the parent until put_Bounds says otherwise.
    RECT r{};
    GetClientRect(padre, &r);
    hijo_ = CreateWindowExW(0, L"WebView2DePrueba", L"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, padre, nullptr,
                            inst, nullptr);
    // The timer is started before the view exists, but its messages arrive through the message
    // loop, so none can be handled before this constructor has returned.
    SetTimer(hijo_, temporizador, 50, nullptr);
    vista_ = new Vista(this);
    elControlador = this;
}

Controlador::~Controlador() {
    // Gives back the reference taken at construction. The view outlives the controller if the
    // program still holds a reference to it.
    if (vista_) vista_->Release();
}

// ---- Environment ----

class Entorno final : public Objeto<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND padre, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
        // A bad argument is reported at once and the completion is not called, so a program must
        // handle failure in both places.
        if (!h || !IsWindow(padre)) return E_INVALIDARG;
        anotar("controlador");
        // Read here, inside the program: Wine does not give another
        // process a class's icons.
        anotar(std::string("icono grande=") + (GetClassLongPtrW(padre, GCLP_HICON) ? "1" : "0") +
               " chico=" + (GetClassLongPtrW(padre, GCLP_HICONSM) ? "1" : "0"));
        // Built before the answer is posted, because despues needs its window. The reference from
        // its creation belongs to the posted function, which releases it after the handler has
        // run; a handler that does not retain the controller loses it then.
        auto* c = new Controlador(padre);
        // Keeps the handler alive until the posted function has called it, since the caller may
        // release its own reference as soon as this method returns.
        h->AddRef();
        // The runtime answers later, from the message loop.
        c->vista()->despues([c, h] {
            h->Invoke(S_OK, c);
            h->Release();
            // The program holds its own reference now.
            c->Release();
        });
        return S_OK;
    }
    // The stream is neither read nor retained; the record just says whether one was given. A null
    // reason becomes an empty one. The caller owns the new response and normally passes it to
    // put_Response, which takes a reference of its own.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* contenido, int estado, LPCWSTR razon,
                                                        LPCWSTR cabeceras,
                                                        ICoreWebView2WebResourceResponse** r) override {
        anotar("creada " + std::to_string(estado) + " " + utf8(razon) + " contenido=" + (contenido ? "1" : "0") +
               " cabeceras=" + utf8(cabeceras));
        *r = new Respuesta(estado, razon ? razon : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
        *v = pdv::duplicarCom(L"120.0.2210.91");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                             EventRegistrationToken*) NO_HACE();
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) NO_HACE();

protected:
    bool acepta(REFIID riid) override { return IsEqualIID(riid, IID_ICoreWebView2Environment); }
};

// A message-only window of the calling thread carries the environment's
// answer, as the runtime answers on the thread that asked.
LRESULT CALLBACK procAviso(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == mensajeAsincrono) {
        auto* f = reinterpret_cast<std::function<void()>*>(l);
        (*f)();
        delete f;
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR carpeta, LPWSTR* version) {
    // Recorded before the arguments are checked, so even a call that fails leaves its line. A
    // missing folder is written as "(ninguna)" to tell it from an empty one.
    anotar(std::string("version carpeta=") + (carpeta ? utf8(carpeta) : "(ninguna)"));
    if (!version) return E_POINTER;
    *version = nullptr;
    std::string v = variable("PDV_WV2_VERSION");
    if (v == "falla") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Success with a null version: a caller that checks just the result code would go on to use a
    // null string.
    if (v == "vacia") return S_OK;
    *version = pdv::duplicarCom(utf16(v.empty() ? "120.0.2210.91" : v));
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR carpeta, PCWSTR datos, ICoreWebView2EnvironmentOptions* opciones,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
    // Without a handler there is nobody to answer, and the call fails before anything is recorded.
    if (!h) return E_POINTER;
    std::string argumentos, compatible;
    if (opciones) {
        // The options are asked for through QueryInterface, as the loader does.
        ICoreWebView2EnvironmentOptions* o = nullptr;
        if (FAILED(opciones->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&o))))
            return E_NOINTERFACE;
        // Both start as null, so a getter that fails without writing leaves a null that utf8 turns
        // into an empty text and CoTaskMemFree ignores. The strings belong to this function, which
        // frees them once copied.
        LPWSTR a = nullptr, v = nullptr;
        o->get_AdditionalBrowserArguments(&a);
        o->get_TargetCompatibleBrowserVersion(&v);
        argumentos = utf8(a);
        compatible = utf8(v);
        CoTaskMemFree(a);
        CoTaskMemFree(v);
        // Gives back the reference gained through QueryInterface; the caller's own reference to
        // the options is not touched.
        o->Release();
    }
    APTTYPE tipo{};
    APTTYPEQUALIFIER cual{};
    // Both kinds of single-threaded apartment count. On a thread where COM is not initialized the
    // query fails and "sta=0" is recorded. The result is for the test to check: creation goes on
    // either way.
    bool sta = SUCCEEDED(CoGetApartmentType(&tipo, &cual)) && (tipo == APTTYPE_STA || tipo == APTTYPE_MAINSTA);
    anotar(std::string("entorno carpeta=") + (carpeta ? utf8(carpeta) : "(ninguna)") + " datos=" + utf8(datos) +
           " argumentos=" + argumentos + " compatible=" + compatible + " sta=" + (sta ? "1" : "0"));
    std::string modo = variable("PDV_WV2_ENTORNO");
    // The two modes that post nothing: "falla" tells the caller at once, while "nunca" reports
    // success and leaves it waiting. They return before the handler is retained, so there is no
    // reference to give back.
    if (modo == "falla") return E_FAIL;
    if (modo == "nunca") return S_OK;
    // Created once, by the first call that gets this far. Messages go to the thread that created
    // the window, so later calls must come from that same thread to be answered on it. The
    // window's parent makes it message-only: it is not visible and still receives what is posted
    // to it.
    static HWND aviso = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = procAviso;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"WebView2DePruebaAviso";
        RegisterClassW(&c);
        return CreateWindowExW(0, L"WebView2DePruebaAviso", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }();
    // Matched by one release on each of the two paths inside the function below.
    h->AddRef();
    // The mode is copied, as this call has returned by the time the function runs.
    auto* f = new std::function<void()>([h, modo] {
        // The request was accepted with S_OK, and the failure arrives through the handler with a
        // null environment, so the handler must check the result before using the pointer.
        if (modo == "tarde") {
            h->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
            h->Release();
            return;
        }
        // The creation reference is released after the handler returns, so the environment lives
        // on only if the program took one of its own.
        auto* e = new Entorno();
        h->Invoke(S_OK, e);
        h->Release();
        e->Release();
    });
    // From here procAviso owns the function. Posting it, instead of calling the handler now,
    // guarantees that the caller has its return value before the answer comes.
    PostMessageW(aviso, mensajeAsincrono, 0, reinterpret_cast<LPARAM>(f));
    return S_OK;
}
