// The WebView2 loader: WebView2Loader.dll beside the program, loaded at run
// time, so a computer without it still starts and says what is missing.
#include "anfitriones/webview2_windows.h"

#include <string>
#include <utility>

#include "anfitriones/com_windows.h"
#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/biblioteca_windows.h"
#include "plataforma/texto_windows.h"

namespace pdv::wv2 {

namespace {

// The oldest runtime the program can work with; the loader then accepts any
// installed Evergreen runtime, which is always newer.
constexpr wchar_t versionCompatible[] = L"86.0.616.0";

// The environment options: only the additional browser arguments vary.
class OpcionesDelEntorno final : public ObjetoCom<ICoreWebView2EnvironmentOptions> {
public:
    explicit OpcionesDelEntorno(std::wstring argumentos)
        : ObjetoCom(IID_ICoreWebView2EnvironmentOptions), argumentos_(std::move(argumentos)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return dar(argumentos_, v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return poner(argumentos_, v); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return dar(idioma_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return poner(idioma_, v); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return dar(version_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return poner(version_, v); }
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
    static HRESULT poner(std::wstring& s, LPCWSTR v) {
        s = v ? std::wstring(v) : std::wstring();
        return S_OK;
    }
    std::wstring argumentos_;
    std::wstring idioma_;
    std::wstring version_ = versionCompatible;
};

}  // namespace

HRESULT CargadorDeWebView2::entorno(const std::wstring& datos, const std::wstring& argumentos,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* alTerminar) const {
    if (!crearEntorno) return E_NOTIMPL;
    Ref<ICoreWebView2EnvironmentOptions> ops;
    ops.tomar(new OpcionesDelEntorno(argumentos));
    return crearEntorno(nullptr, datos.c_str(), ops.get(), alTerminar);
}

// Loaded once, only from the program folder by its full path; the DLL's own
// dependencies come from its folder and the system folder, never from the
// current folder.
const CargadorDeWebView2& cargadorDeWebView2() {
    static const CargadorDeWebView2 c = [] {
        CargadorDeWebView2 c;
        std::string ruta = carpetaDelPrograma() + "\\WebView2Loader.dll";
        HMODULE m = LoadLibraryExW(aUtf16(ruta).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) {
            c.error = errorf("no se pudo cargar %s: %v", ruta, mensajeDelSistema(GetLastError()));
            return c;
        }
        c.version = funcionDe<GetAvailableCoreWebView2BrowserVersionStringFn>(
            m, "GetAvailableCoreWebView2BrowserVersionString");
        c.crearEntorno =
            funcionDe<CreateCoreWebView2EnvironmentWithOptionsFn>(m, "CreateCoreWebView2EnvironmentWithOptions");
        if (!c.version || !c.crearEntorno)
            c.error = errorf("%s no es el cargador de WebView2: %v", ruta, mensajeDelSistema(GetLastError()));
        return c;
    }();
    return c;
}

}  // namespace pdv::wv2
