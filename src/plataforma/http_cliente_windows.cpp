// The HTTP client on Windows: WinHTTP with the system's trusted roots, in its
// asynchronous mode. The calling thread drives the exchange step by step and
// waits for each completion with the whole-request limit, the context's
// deadline and cancellation in view; when one of them ends the request, the
// handle is closed and the caller gets its error at once, whatever WinHTTP
// still has under way.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <condition_variable>
#include <deque>
#include <vector>
#include <memory>
#include <mutex>

#include "base/formato.h"
#include "plataforma/http_cliente.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

using namespace std::chrono;

struct Asa {
    HINTERNET h = nullptr;
    Asa() = default;
    Asa(const Asa&) = delete;
    Asa& operator=(const Asa&) = delete;
    ~Asa() {
        if (h) WinHttpCloseHandle(h);
    }
};

// What WinHTTP's callback tells the calling thread. It lives until WinHTTP
// has closed the request handle, even when the caller has gone.
struct Avisos {
    struct Aviso {
        DWORD estado;
        DWORD dato;  // bytes read, or the error code
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Aviso> cola;
    std::vector<char> buf = std::vector<char>(256 * 1024);
    std::shared_ptr<Avisos> mismo;  // dropped when the handle closes

    void poner(DWORD estado, DWORD dato) {
        {
            std::lock_guard<std::mutex> l(m);
            cola.push_back({estado, dato});
        }
        cv.notify_all();
    }
};

void CALLBACK alAvisar(HINTERNET, DWORD_PTR contexto, DWORD estado, LPVOID info, DWORD largo) {
    auto* a = reinterpret_cast<Avisos*>(contexto);
    if (!a) return;
    switch (estado) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            a->poner(estado, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            a->poner(estado, largo);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            a->poner(estado, *static_cast<DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            a->poner(estado, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
            std::shared_ptr<Avisos> ultimo;
            {
                std::lock_guard<std::mutex> l(a->m);
                ultimo = std::move(a->mismo);
            }
            break;  // the record may go with `ultimo` here
        }
        default:
            break;
    }
}

std::string motivoDeWinHttp(DWORD codigo, bool enElCuerpo) {
    switch (codigo) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return "no se pudo conectar";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no se encontró el nombre del servidor";
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT: return "se agotó el tiempo de espera";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "operación cancelada";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "el certificado del servidor no es de confianza";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "falló la conexión segura";
        case ERROR_WINHTTP_CONNECTION_ERROR: return enElCuerpo ? "la respuesta llegó incompleta" : "la conexión se cortó";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "el servidor contestó algo que no es HTTP";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "demasiadas redirecciones";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "la dirección no es http ni https";
        case ERROR_WINHTTP_INVALID_URL: return "la dirección no es válida";
        default: break;
    }
    // WinHTTP's own codes have their texts in winhttp.dll.
    wchar_t* texto = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0,
                             nullptr);
    std::string r;
    if (n && texto) {
        r = aUtf8(std::wstring_view(texto, n));
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' ' || r.back() == '.')) r.pop_back();
    }
    if (texto) LocalFree(texto);
    if (r.empty()) r = fmt("error %d de WinHTTP", static_cast<std::int64_t>(codigo));
    return r;
}

std::wstring encabezadoComoTexto(HINTERNET pedido, DWORD cual) {
    DWORD tam = 0;
    WinHttpQueryHeaders(pedido, cual, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &tam,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || tam == 0) return {};
    std::wstring s(tam / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(pedido, cual, WINHTTP_HEADER_NAME_BY_INDEX, s.data(), &tam, WINHTTP_NO_HEADER_INDEX))
        return {};
    s.resize(tam / sizeof(wchar_t));
    return s;
}

using Reloj = Contexto::Reloj;

// One request under way. Its handles close when it goes, in reverse order of
// declaration: the request first (whatever is still under way ends with it),
// then its connection, then the session. The notices' record stays until
// WinHTTP says the request handle is closed.
struct Intercambio {
    const PedidoHttp& pedido;
    Reloj::time_point fin;  // the tighter of the request's own limit and the context's deadline
    bool enElCuerpo = false;
    std::shared_ptr<Avisos> avisos;
    Asa sesion;
    Asa conexion;
    Asa solicitud;

    Intercambio(const PedidoHttp& p, Reloj::time_point f) : pedido(p), fin(f) {}

    // The error of a WinHTTP call or notice.
    [[nodiscard]] Error falla(DWORD codigo) const {
        return errorDeRed(pedido.url, motivoDeWinHttp(codigo, enElCuerpo));
    }

    // The request's end when its context cancelled it or its time is up; none otherwise.
    [[nodiscard]] Error cortado() const {
        if (pedido.contexto && pedido.contexto->cancelado()) return errorDeRed(pedido.url, "operación cancelada");
        if (Reloj::now() >= fin) return errorDeRed(pedido.url, "se agotó el tiempo de espera");
        return {};
    }

    // Waits for the completion of the step under way: its notice's datum, or
    // the error that ends the request (the time is up, cancelled, or WinHTTP's).
    [[nodiscard]] Resultado<DWORD> esperar(DWORD esperado) {
        std::unique_lock<std::mutex> l(avisos->m);
        for (;;) {
            auto hasta = std::min(fin, Reloj::now() + milliseconds(100));
            if (avisos->cv.wait_until(l, hasta, [&] { return !avisos->cola.empty(); })) {
                auto a = avisos->cola.front();
                avisos->cola.pop_front();
                if (a.estado == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
                    // A failure that our own limit or a cancellation caused is told as such.
                    if (Error e = cortado()) return e;
                    return falla(a.dato);
                }
                if (a.estado != esperado) continue;
                return a.dato;
            }
            if (Error e = cortado()) return e;
        }
    }
};

struct Destino {
    std::wstring host;
    INTERNET_PORT puerto = 0;
    bool seguro = false;
    std::wstring ruta;
};

// Host, port and path of an http or https URL.
Resultado<Destino> partirUrl(const std::string& direccion) {
    std::wstring url = aUtf16(direccion);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    partes.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &partes))
        return errorDeRed(direccion, motivoDeWinHttp(GetLastError(), false));
    if (partes.nScheme != INTERNET_SCHEME_HTTP && partes.nScheme != INTERNET_SCHEME_HTTPS)
        return errorDeRed(direccion, "la dirección no es http ni https");
    Destino d;
    d.host = std::wstring(partes.lpszHostName, partes.dwHostNameLength);
    d.puerto = partes.nPort;
    d.seguro = partes.nScheme == INTERNET_SCHEME_HTTPS;
    d.ruta = std::wstring(partes.lpszUrlPath, partes.dwUrlPathLength);
    d.ruta.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (d.ruta.empty()) d.ruta = L"/";
    return d;
}

// Opens the session, the connection and the request with their options, and
// has the request's notices reach `x.avisos`.
Error abrir(Intercambio& x, Reloj::time_point ahora) {
    auto destino = partirUrl(x.pedido.url);
    if (!destino) return destino.error();

    // No agent name: WinHTTP then sends no User-Agent header, and the
    // requests carry no header of the program's own beyond what the caller sets.
    x.sesion.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC);
    if (!x.sesion.h) return x.falla(GetLastError());
    // WinHTTP's own limits are per step (30 s to receive by default); ours is
    // for the whole request, so theirs only keep an abandoned socket from
    // living on much longer than the request.
    int paso = INT_MAX;
    if (x.fin != Reloj::time_point::max())
        paso = static_cast<int>(
            std::clamp<long long>(duration_cast<milliseconds>(x.fin - ahora).count() + 1000, 1, INT_MAX));
    WinHttpSetTimeouts(x.sesion.h, paso, paso, paso, paso);
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(x.sesion.h, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
    DWORD maximo = 10;
    WinHttpSetOption(x.sesion.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maximo, sizeof maximo);

    x.conexion.h = WinHttpConnect(x.sesion.h, destino->host.c_str(), destino->puerto, 0);
    if (!x.conexion.h) return x.falla(GetLastError());
    x.solicitud.h = WinHttpOpenRequest(x.conexion.h, L"GET", destino->ruta.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, destino->seguro ? WINHTTP_FLAG_SECURE : 0);
    if (!x.solicitud.h) return x.falla(GetLastError());
    DWORD pasoRespuesta = static_cast<DWORD>(paso);
    WinHttpSetOption(x.solicitud.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &pasoRespuesta, sizeof pasoRespuesta);

    x.avisos = std::make_shared<Avisos>();
    x.avisos->mismo = x.avisos;
    DWORD_PTR contexto = reinterpret_cast<DWORD_PTR>(x.avisos.get());
    WinHttpSetOption(x.solicitud.h, WINHTTP_OPTION_CONTEXT_VALUE, &contexto, sizeof contexto);
    if (WinHttpSetStatusCallback(x.solicitud.h, alAvisar,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        DWORD codigo = GetLastError();
        // With no callback no notice says the handle closed: the record goes with us.
        x.avisos->mismo.reset();
        return x.falla(codigo);
    }
    return {};
}

// Sends the request with the caller's headers and waits until it is out.
Error enviar(Intercambio& x) {
    std::wstring encabezados;
    for (const auto& [nombre, valor] : x.pedido.encabezados) encabezados += aUtf16(nombre + ": " + valor + "\r\n");
    DWORD_PTR contexto = reinterpret_cast<DWORD_PTR>(x.avisos.get());
    if (!WinHttpSendRequest(x.solicitud.h, encabezados.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : encabezados.c_str(),
                            encabezados.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, contexto))
        return x.falla(GetLastError());
    return x.esperar(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE).error();
}

// Waits, within the request's time, until the final answer's headers are in.
Error esperarRespuesta(Intercambio& x) {
    if (!WinHttpReceiveResponse(x.solicitud.h, nullptr)) return x.falla(GetLastError());
    return x.esperar(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE).error();
}

EncabezadoHttp leerEncabezado(HINTERNET solicitud) {
    EncabezadoHttp enc;
    DWORD estado = 0, tam = sizeof estado;
    WinHttpQueryHeaders(solicitud, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &estado, &tam, WINHTTP_NO_HEADER_INDEX);
    enc.estado = static_cast<int>(estado);
    enc.textoDeEstado = textoDeEstado(enc.estado, aUtf8(encabezadoComoTexto(solicitud, WINHTTP_QUERY_STATUS_TEXT)));
    return enc;
}

// Hands the body to the receiver in pieces no larger than the notices'
// buffer, until it ends or the receiver stops.
Error leerCuerpo(Intercambio& x, const ReceptorHttp& receptor) {
    // A body that ends before its announced length is cut, not complete.
    std::wstring largo = encabezadoComoTexto(x.solicitud.h, WINHTTP_QUERY_CONTENT_LENGTH);
    unsigned long long anunciado = largo.empty() ? ~0ULL : std::wcstoull(largo.c_str(), nullptr, 10);
    unsigned long long total = 0;
    x.enElCuerpo = true;
    // Asks what is there before reading it: a read for more than has
    // arrived may wait for the rest inside WinHTTP, out of our reach.
    for (;;) {
        if (!WinHttpQueryDataAvailable(x.solicitud.h, nullptr)) return x.falla(GetLastError());
        auto hay = x.esperar(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE);
        if (!hay) return hay.error();
        if (*hay == 0) {
            if (anunciado != ~0ULL && total < anunciado)
                return errorDeRed(x.pedido.url, "la respuesta llegó incompleta");
            return {};
        }
        DWORD pedir = std::min<DWORD>(*hay, static_cast<DWORD>(x.avisos->buf.size()));
        if (!WinHttpReadData(x.solicitud.h, x.avisos->buf.data(), pedir, nullptr)) return x.falla(GetLastError());
        auto leidos = x.esperar(WINHTTP_CALLBACK_STATUS_READ_COMPLETE);
        if (!leidos) return leidos.error();
        total += *leidos;
        if (*leidos && receptor.alRecibir && !receptor.alRecibir(std::string_view(x.avisos->buf.data(), *leidos)))
            return {};
    }
}

}  // namespace

Resultado<EncabezadoHttp> pedirHttp(const PedidoHttp& pedido, const ReceptorHttp& receptor) {
    // The tighter of the request's own limit and the context's deadline.
    auto ahora = Reloj::now();
    auto fin = Reloj::time_point::max();
    if (pedido.limite > milliseconds(0)) fin = ahora + pedido.limite;
    if (pedido.contexto) fin = std::min(fin, pedido.contexto->plazo());

    Intercambio x(pedido, fin);
    // Cancelled or out of time before anything is opened.
    if (Error e = x.cortado()) return e;
    if (Error e = abrir(x, ahora)) return e;
    if (Error e = enviar(x)) return e;
    if (Error e = esperarRespuesta(x)) return e;
    EncabezadoHttp enc = leerEncabezado(x.solicitud.h);
    if (receptor.alEncabezado && !receptor.alEncabezado(enc)) return enc;
    if (Error e = leerCuerpo(x, receptor)) return e;
    return enc;
}

}  // namespace pdv
