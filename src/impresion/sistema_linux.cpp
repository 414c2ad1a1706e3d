// The system's printers on Linux: the destinations of CUPS, and raw jobs.
// libcups is loaded only when there is a scheduler to talk to.
#include "impresion/sistema.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <map>
#include <system_error>

#include "base/formato.h"
#include "base/tareas.h"
#include "impresion/estado_impresora.h"
#include "plataforma/archivos.h"
#include "plataforma/biblioteca_linux.h"

namespace pdv {

namespace {

using Reloj = std::chrono::steady_clock;

constexpr const char* nombreDelTrabajo = "Ticket punto de venta";
// A scheduler on this computer answers in milliseconds. These bound a CUPS
// that stopped answering (or one on another computer), so that it cannot
// hold up the banner, the printer list or the print lock for long.
constexpr auto plazoDeListado = std::chrono::seconds(3);
constexpr auto plazoDeImpresion = std::chrono::seconds(15);

// Where Debian's cupsd listens on this computer.
constexpr const char* socketLocal = "/run/cups/cups.sock";

// The functions of libcups that this file calls.
#define PDV_FUNCIONES_CUPS(X)                                                                              \
    X(cupsServer) X(cupsEncryption) X(cupsUser) X(cupsLastError) X(cupsLastErrorString) X(cupsGetDests2) \
        X(cupsFreeDests) X(cupsGetOption) X(cupsGetJobs2) X(cupsFreeJobs) X(cupsDoRequest) X(cupsCreateJob) X(cupsStartDocument) X(cupsWriteRequestData)  \
            X(cupsFinishDocument) X(cupsCancelJob2) X(httpConnect2) X(httpSetTimeout) X(httpClose)        \
                X(httpError) X(httpAssembleURIf) X(ippPort) X(ippNewRequest) X(ippAddString) X(ippDelete)

struct Cups {
#define PDV_MIEMBRO(f) decltype(&::f) f = nullptr;
    PDV_FUNCIONES_CUPS(PDV_MIEMBRO)
#undef PDV_MIEMBRO
};

Resultado<Cups> cargarCups() {
    auto h = abrirBiblioteca({"libcups.so.2"});
    if (!h) return h.error();
    Cups c;
#define PDV_TOMAR(f) \
    if (Error e = tomarFuncion(*h, #f, c.f)) return e;
    PDV_FUNCIONES_CUPS(PDV_TOMAR)
#undef PDV_TOMAR
    return c;
}

const Resultado<Cups>& cups() {
    static const Resultado<Cups> c = cargarCups();
    return c;
}

bool existe(const std::string& ruta) { return ::access(ruta.c_str(), F_OK) == 0; }

// Whether libcups could name a scheduler: CUPS_SERVER, a client.conf (which
// may name one on another computer), or the local cupsd's socket. Without
// any of them libcups would try only localhost:631, where nothing listens
// when cupsd is not running.
bool hayPlanificador() {
    if (std::getenv("CUPS_SERVER")) return true;
    if (existe(socketLocal)) return true;
    const char* raiz = std::getenv("CUPS_SERVERROOT");
    if (existe(std::string(raiz ? raiz : "/etc/cups") + "/client.conf")) return true;
    const char* casa = std::getenv("HOME");
    return casa && existe(std::string(casa) + "/.cups/client.conf");
}

bool fallo(ipp_status_t s) { return s > IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string textoDeErrno(int e) { return textoDelErrno(e ? e : EIO); }

// One connection to the scheduler named by CUPS_SERVER or client.conf, or
// the local one, with one deadline for everything done over it.
class Conexion {
public:
    Conexion(const Cups& cups, Reloj::duration plazo) : cups_(cups), fin_(Reloj::now() + plazo) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(plazo).count();
        const char* servidor = cups_.cupsServer();
        // libcups names "localhost" when the local scheduler's socket is
        // missing, that is when cupsd is not running; trying TCP then would
        // cost two refused connections on every printer list.
        if (!std::getenv("CUPS_SERVER") && std::string_view(servidor) == "localhost" &&
            ::access(socketLocal, F_OK) != 0) {
            errno_ = ECONNREFUSED;
            return;
        }
        h_ = cups_.httpConnect2(servidor, cups_.ippPort(), nullptr, AF_UNSPEC, cups_.cupsEncryption(), 1,
                                static_cast<int>(ms), nullptr);
        errno_ = errno;
        if (h_) cups_.httpSetTimeout(h_, 0.25, seguirEsperando, this);
    }
    ~Conexion() {
        if (h_) cups_.httpClose(h_);
    }
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;

    [[nodiscard]] http_t* get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    // The scheduler's reason when it gave one, else why the exchange broke.
    [[nodiscard]] std::string razon() const {
        if (!h_) return textoDeErrno(errno_);
        if (vencido_) return "CUPS no respondió a tiempo";
        if (fallo(cups_.cupsLastError())) {
            const char* t = cups_.cupsLastErrorString();
            if (t && *t) return t;
        }
        return textoDeErrno(cups_.httpError(h_));
    }

private:
    static int seguirEsperando(http_t*, void* datos) {
        auto* c = static_cast<Conexion*>(datos);
        if (Reloj::now() < c->fin_) return 1;
        c->vencido_ = true;
        return 0;
    }

    const Cups& cups_;
    Reloj::time_point fin_;
    http_t* h_ = nullptr;
    int errno_ = 0;
    bool vencido_ = false;
};

// Get-Printer-Attributes: whether the scheduler knows the queue (or class).
bool existeLaCola(const Cups& cups, http_t* h, const std::string& nombre) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups.ippPort(),
                          "/printers/%s", nombre.c_str());
    ipp_t* pedido = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups.ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups.cupsUser());
    cups.ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    cups.ippDelete(cups.cupsDoRequest(h, pedido, "/"));
    return !fallo(cups.cupsLastError());
}

}  // namespace

namespace {
// The jobs not yet done in each queue, by queue name.
std::map<std::string, std::int32_t> trabajosPorCola(const Cups& lib, http_t* h) {
    std::map<std::string, std::int32_t> r;
    cups_job_t* trabajos = nullptr;
    int n = lib.cupsGetJobs2(h, &trabajos, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < n; ++i)
        if (trabajos[i].dest) ++r[trabajos[i].dest];
    lib.cupsFreeJobs(n, trabajos);
    return r;
}

Resultado<std::vector<Impresora>> listarCon(const Cups* lib, bool contarTrabajos) {
    std::vector<Impresora> lista;
    Conexion c(*lib, plazoDeListado);
    if (!c) return lista;

    cups_dest_t* destinos = nullptr;
    int n = lib->cupsGetDests2(c.get(), &destinos);
    // "Not found" is how the scheduler says that it has no queues.
    if (fallo(lib->cupsLastError()) && lib->cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        lib->cupsFreeDests(n, destinos);
        return errorf("no se pudo leer la lista de impresoras: %v", c.razon());
    }
    std::string predeterminada;
    for (int i = 0; i < n; ++i)
        if (destinos[i].is_default) predeterminada = destinos[i].name;
    // Instances (lpoptions "cola/instancia") are option sets of a queue that
    // is listed already; a raw job goes to the queue itself.
    for (int i = 0; i < n; ++i) {
        if (destinos[i].instance) continue;
        std::string nombre = destinos[i].name;
        Impresora imp{nombre, "sistema", nombre == predeterminada, ""};
        const char* estado = lib->cupsGetOption("printer-state", destinos[i].num_options, destinos[i].options);
        const char* razones =
            lib->cupsGetOption("printer-state-reasons", destinos[i].num_options, destinos[i].options);
        LecturaDeEstado l = estadoDeCups(estado ? std::atoi(estado) : 0, razones ? razones : "");
        imp.Estado = l.estado;
        imp.PocoPapel = l.pocoPapel;
        lista.push_back(std::move(imp));
    }
    lib->cupsFreeDests(n, destinos);
    if (contarTrabajos) {
        auto trabajos = trabajosPorCola(*lib, c.get());
        for (auto& i : lista) i.EnCola = trabajos[i.Nombre];
    }
    return lista;
}
}  // namespace

Resultado<std::vector<Impresora>> impresorasDelSistema(bool contarTrabajos) {
    std::vector<Impresora> lista;
    // No scheduler to talk to means a computer without CUPS: no printers.
    if (!hayPlanificador()) return lista;
    const auto& lib = cups();
    if (!lib) return errorf("no se pudo leer la lista de impresoras: %w", lib.error());
    // The listing runs on a worker that the caller stops waiting for at the
    // deadline: after a request that timed out, libcups connects again for
    // the next one and waits a second for "100 Continue" with no way to be
    // told to stop. The worker may outlive the call.
    auto fin = Reloj::now() + plazoDeListado + std::chrono::milliseconds(50);
    const Cups* funciones = &*lib;
    auto listado =
        lanzarConResultado([funciones, contarTrabajos] { return listarCon(funciones, contarTrabajos); });
    if (!listado.valid()) return listarCon(funciones, contarTrabajos);
    auto r = esperarHasta(listado, fin);
    if (!r) return Error::nuevo("no se pudo leer la lista de impresoras: CUPS no respondió a tiempo");
    return std::move(*r);
}

Error imprimirEnSistema(const std::string& nombre, std::string_view datos) {
    if (datos.empty()) return {};
    if (nombre.find('\0') != std::string::npos)
        return Error::nuevo(textoDelSistema(std::make_error_code(std::errc::invalid_argument)));

    const auto& lib = cups();
    if (!lib) return errorf("CUPS no pudo abrir la impresora «%s»: %w", nombre, lib.error());
    Conexion c(*lib, plazoDeImpresion);
    if (!c || !existeLaCola(*lib, c.get(), nombre))
        return errorf("CUPS no pudo abrir la impresora «%s»: %v", nombre, c.razon());

    int trabajo = lib->cupsCreateJob(c.get(), nombre.c_str(), nombreDelTrabajo, 0, nullptr);
    if (trabajo == 0) return errorf("la impresora «%s» no aceptó el trabajo: %v", nombre, c.razon());

    if (lib->cupsStartDocument(c.get(), nombre.c_str(), trabajo, nombreDelTrabajo, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        Error e = errorf("la impresora «%s» no aceptó el trabajo: %v", nombre, c.razon());
        // A job without its document would wait in the queue until the
        // scheduler gives up on it; nothing of the ticket was sent.
        (void)lib->cupsCancelJob2(c.get(), nombre.c_str(), trabajo, 0);
        return e;
    }

    // The whole ticket in one write; it is never repeated or continued.
    Error e;
    if (lib->cupsWriteRequestData(c.get(), datos.data(), datos.size()) != HTTP_STATUS_CONTINUE)
        e = errorf("no se pudo enviar el ticket a «%s»: %v", nombre, c.razon());
    // The job is ended normally, also after a failed write. The scheduler
    // takes the document only with this answer, so its refusal is a failure.
    if (fallo(lib->cupsFinishDocument(c.get(), nombre.c_str())) && !e)
        e = errorf("no se pudo enviar el ticket a «%s»: %v", nombre, c.razon());
    return e;
}

}  // namespace pdv
