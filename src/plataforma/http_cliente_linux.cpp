// The HTTP client on Linux: libcurl with the system's trusted roots, loaded
// on the first request (only the update run and the diagnosis make any).
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/biblioteca_linux.h"
#include "plataforma/http_cliente.h"

namespace pdv {

namespace {

// The functions of libcurl that the client calls, without the "curl_"
// prefix (curl.h makes macros of some of the prefixed names).
#define PDV_FUNCIONES_CURL(X) \
    X(global_init)             \
    X(easy_init)               \
    X(easy_setopt)             \
    X(easy_perform)            \
    X(easy_getinfo)            \
    X(easy_cleanup)            \
    X(easy_strerror)           \
    X(slist_append)            \
    X(slist_free_all)

// One pointer for each function in the list above. decltype takes the type from curl.h without
// linking to the symbol, so a name added to the list gets both its member and its lookup in
// cargarCurl.
struct Curl {
#define PDV_MIEMBRO(f) decltype(&::curl_##f) f = nullptr;
    PDV_FUNCIONES_CURL(PDV_MIEMBRO)
#undef PDV_MIEMBRO
};

Resultado<Curl> cargarCurl() {
    // The second name is tried only when the first does not load.
    auto h = abrirBiblioteca({"libcurl.so.4", "libcurl-gnutls.so.4"});
    if (!h) return h.error();
    Curl c;
#define PDV_TOMAR(f) \
    if (Error e = tomarFuncion(*h, "curl_" #f, c.f)) return e;
    // All the pointers are taken before global_init runs, so a library that lacks one is refused
    // before any of its code is called. global_init in turn must come before the first easy_init.
    PDV_FUNCIONES_CURL(PDV_TOMAR)
#undef PDV_TOMAR
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
}

// libcurl, loaded and set up once for the whole process.
const Resultado<Curl>& curl() {
    // Initialising a local static is thread-safe and happens once. A failed load is kept as well,
    // so later requests get the same error without another attempt.
    static const Resultado<Curl> c = cargarCurl();
    return c;
}

// The state of one request, which libcurl hands back to each callback as its user pointer. It
// holds references only, so the table, the request and the receiver must outlive the transfer. The
// three stop flags record why a callback ended it, which libcurl's result code alone does not
// tell.
struct Transferencia {
    Transferencia(const Curl& c, const PedidoHttp& p, const ReceptorHttp& r) : lib(c), pedido(p), receptor(r) {}
    const Curl& lib;
    const PedidoHttp& pedido;
    const ReceptorHttp& receptor;
    CURL* curl = nullptr;
    // The header block being read.
    int estado = 0;
    std::string frase;
    // Whether the current block has a Location with a value; a 3xx without one is a final answer.
    bool conUbicacion = false;
    // The final answer.
    EncabezadoHttp encabezado;
    bool encabezadoDado = false;
    bool parado = false;  // the receiver asked to stop
    bool cancelado = false;
    bool vencido = false;
};

// Only s is lowered, so prefijo must be given in lower case.
bool empiezaSinMayusculas(std::string_view s, std::string_view prefijo) {
    if (s.size() < prefijo.size()) return false;
    for (std::size_t i = 0; i < prefijo.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefijo[i]) return false;
    return true;
}

// Hands the final answer's status to the receiver once; false when it wants no body.
bool darEncabezado(Transferencia& t) {
    // Both callbacks come through here, and whichever is first informs the receiver; later calls
    // just repeat its decision.
    if (t.encabezadoDado) return !t.parado;
    t.encabezadoDado = true;
    t.encabezado.estado = t.estado;
    t.encabezado.textoDeEstado = textoDeEstado(t.estado, t.frase);
    if (t.receptor.alEncabezado && !t.receptor.alEncabezado(t.encabezado)) t.parado = true;
    return !t.parado;
}

// libcurl delivers one header line per call, and any return value other than n aborts the
// transfer.
std::size_t alLeerEncabezado(char* datos, std::size_t, std::size_t n, void* u) {
    auto& t = *static_cast<Transferencia*>(u);
    if (t.encabezadoDado) return n;  // trailers
    std::string_view linea(datos, n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found", or "HTTP/2 404" without a phrase.
        t.estado = 0;
        // Each status line starts a new block, so nothing from an interim answer or a redirect
        // leaks into the next one.
        t.frase.clear();
        t.conUbicacion = false;
        auto p = linea.find(' ');
        if (p != std::string_view::npos) {
            auto resto = linea.substr(p + 1);
            std::size_t i = 0;
            while (i < resto.size() && std::isdigit(static_cast<unsigned char>(resto[i])))
                t.estado = t.estado * 10 + (resto[i++] - '0');
            // Skips the space after the digits: in "404 Not Found" i is 3 and the phrase starts at
            // 4. For a bare "404", min(4, 3) keeps substr within range and the phrase is empty.
            t.frase = std::string(resto.substr(std::min(i + 1, resto.size())));
        }
    } else if (linea.empty()) {
        // End of a header block: interim answers and redirects that libcurl
        // follows are not the answer.
        if (t.estado / 100 == 1) return n;
        // A 302 with a Location waits for the block of the next answer; a 304 without one goes on
        // to the receiver.
        if (t.estado / 100 == 3 && t.conUbicacion) return n;
        if (!darEncabezado(t)) return 0;
    } else if (empiezaSinMayusculas(linea, "location:")) {
        auto v = linea.substr(9);
        t.conUbicacion = v.find_first_not_of(" \t") != std::string_view::npos;
    }
    return n;
}

std::size_t alLeerCuerpo(char* datos, std::size_t, std::size_t n, void* u) {
    auto& t = *static_cast<Transferencia*>(u);
    if (!darEncabezado(t)) return CURL_WRITEFUNC_ERROR;
    if (t.receptor.alRecibir && !t.receptor.alRecibir(std::string_view(datos, n))) {
        // The abort makes easy_perform return an error; this flag lets pedirHttp treat it as a
        // normal end.
        t.parado = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl calls this often while data flows and about once a second while idle.
int alProgresar(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transferencia*>(u);
    const Contexto* c = t.pedido.contexto;
    if (!c) return 0;
    // A nonzero return aborts the transfer, so a cancellation from another thread takes effect at
    // the next call, even when no data arrives.
    if (c->cancelado()) {
        t.cancelado = true;
        return 1;
    }
    if (Contexto::Reloj::now() >= c->plazo()) {
        t.vencido = true;
        return 1;
    }
    return 0;
}

// Reads from the handle, so it must run before easy_cleanup.
std::string motivoDeCurl(const Transferencia& t, CURLcode r) {
    long sistema = 0;
    t.lib.easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &sistema);
    switch (r) {
        case CURLE_COULDNT_CONNECT:
            // The system's code says more than libcurl's: a refused connection gives "conexión
            // rechazada". Zero means that there is no such code.
            if (sistema != 0) return textoDelSistema(std::error_code(static_cast<int>(sistema), std::generic_category()));
            return "no se pudo conectar";
        case CURLE_COULDNT_RESOLVE_HOST: return "no se encontró el nombre del servidor";
        case CURLE_COULDNT_RESOLVE_PROXY: return "no se encontró el nombre del proxy";
        case CURLE_OPERATION_TIMEDOUT: return "se agotó el tiempo de espera";
        case CURLE_PEER_FAILED_VERIFICATION: return "el certificado del servidor no es de confianza";
        case CURLE_SSL_CONNECT_ERROR: return "falló la conexión segura";
        case CURLE_SSL_CACERT_BADFILE: return "no se pudieron leer los certificados de confianza del sistema";
        case CURLE_GOT_NOTHING: return "el servidor cerró la conexión sin contestar";
        case CURLE_PARTIAL_FILE: return "la respuesta llegó incompleta";
        case CURLE_TOO_MANY_REDIRECTS: return "demasiadas redirecciones";
        case CURLE_UNSUPPORTED_PROTOCOL: return "la dirección no es http ni https";
        case CURLE_URL_MALFORMAT: return "la dirección no es válida";
        case CURLE_WEIRD_SERVER_REPLY: return "el servidor contestó algo que no es HTTP";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            if (sistema != 0) return textoDelSistema(std::error_code(static_cast<int>(sistema), std::generic_category()));
            return "la conexión se cortó";
        default: return t.lib.easy_strerror(r);
    }
}

}  // namespace

Resultado<EncabezadoHttp> pedirHttp(const PedidoHttp& pedido, const ReceptorHttp& receptor) {
    using namespace std::chrono;
    const auto& cargada = curl();
    if (!cargada) return errorf("no se pudo preparar el pedido HTTP: %w", cargada.error());
    const Curl& lib = *cargada;

    // The tighter of the request's own limit and the context's deadline.
    auto limite = pedido.limite;
    // With a limit of 30 s and a deadline 10 s away, the transfer gets 10 s; with a limit of zero
    // it also gets 10 s.
    if (pedido.contexto) {
        if (pedido.contexto->cancelado()) return errorDeRed(pedido.url, "operación cancelada");
        if (pedido.contexto->plazo() != Contexto::Reloj::time_point::max()) {
            auto resto = duration_cast<milliseconds>(pedido.contexto->plazo() - Contexto::Reloj::now());
            // Less than a millisecond left is cut to zero and counts as expired. Passed on, zero
            // would mean no time limit at all.
            if (resto <= milliseconds(0)) return errorDeRed(pedido.url, "se agotó el tiempo de espera");
            if (limite <= milliseconds(0) || resto < limite) limite = resto;
        }
    }

    CURL* curl = lib.easy_init();
    if (!curl) return Error::nuevo("no se pudo preparar el pedido HTTP");
    Transferencia t(lib, pedido, receptor);
    t.curl = curl;

    curl_slist* encabezados = nullptr;
    for (const auto& [nombre, valor] : pedido.encabezados) {
        // "Nombre;" is libcurl's way of sending a header with an empty value.
        std::string linea = valor.empty() ? nombre + ";" : nombre + ": " + valor;
        // slist_append copies the text, so linea may go; the list itself must live as long as the
        // handle uses it.
        encabezados = lib.slist_append(encabezados, linea.c_str());
    }

    lib.easy_setopt(curl, CURLOPT_URL, pedido.url.c_str());
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, encabezados);
    // No User-Agent: libcurl sends none unless told, and the requests carry
    // no header of the program's own beyond what the caller sets.
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols, so a server cannot send the client to a file
    // or another scheme.
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, besides the chain check above.
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would not work well with several
    // threads.
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Without this, a proxy's "200" to CONNECT would reach alLeerEncabezado as a complete block
    // and be taken for the final answer.
    lib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (limite > milliseconds(0)) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, alLeerEncabezado);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, alLeerCuerpo);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this alProgresar would never run and a
    // cancellation would go unnoticed.
    lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, alProgresar);
    lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    CURLcode r = lib.easy_perform(curl);
    Resultado<EncabezadoHttp> resultado = Error();
    // The flags come before r because a stop from a callback also leaves an error code in r. A
    // receiver that had enough wins over the rest.
    if (t.parado) {
        resultado = t.encabezado;  // the receiver had enough; not an error
    } else if (t.cancelado) {
        resultado = errorDeRed(pedido.url, "operación cancelada");
    } else if (t.vencido) {
        resultado = errorDeRed(pedido.url, "se agotó el tiempo de espera");
    } else if (r != CURLE_OK) {
        resultado = errorDeRed(pedido.url, motivoDeCurl(t, r));
    } else {
        // The transfer went well but no header block counted as final. The receiver is told now,
        // with the last status read, or libcurl's own when none was.
        if (!t.encabezadoDado) {
            long estado = 0;
            lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &estado);
            if (t.estado == 0) t.estado = static_cast<int>(estado);
            darEncabezado(t);
        }
        resultado = t.encabezado;
    }
    // The handle goes first because it still refers to the header list. The list may be null when
    // the request has no headers, which slist_free_all accepts.
    lib.easy_cleanup(curl);
    lib.slist_free_all(encabezados);
    return resultado;
}

}  // namespace pdv
