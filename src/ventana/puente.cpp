#include "ventana/puente.h"

#include "base/formato.h"
#include "base/version.h"
#include "impresion/estado_impresora.h"
#include "impresion/impresoras.h"
#include "plataforma/plataforma.h"
#include "sucursal/direcciones.h"
#include "ventana/ventana.h"

namespace pdv {

std::optional<peticionNativa> leerPeticion(std::string_view texto) {
    peticionNativa p;
    // Anything but an object fails to read or leaves the id at 0.
    if (Error e = json::leer(texto, p); e || p.ID <= 0) return std::nullopt;
    return p;
}

bool esPaginaPropia(bool propiaEnPantalla, std::string_view origen) {
    return propiaEnPantalla && origen.substr(0, 4) != "http";
}

bool esPaginaDelServidor(bool paginaPropia, std::string_view origen, std::string_view servidor) {
    return !paginaPropia && !servidor.empty() && mismoOrigen(origen, servidor);
}

const Error& errorPedidoRechazado() {
    static const Error e = Error::nuevo("esta página no puede pedirle eso al programa");
    return e;
}

std::string scriptDeRespuesta(std::int32_t id, std::string_view resultadoJson) {
    return fmt("window.__posRespuesta && window.__posRespuesta(%d,true,%s)", id, resultadoJson);
}

std::string scriptDeError(std::int32_t id, const Error& error) {
    return fmt("window.__posRespuesta && window.__posRespuesta(%d,false,%s)", id, json::escribir(error.texto()));
}

namespace {

// The argument as text; anything but a JSON string is the empty text.
std::string textoDe(const json::Valor& v) { return v.tipo == json::Valor::Tipo::Texto ? v.texto : std::string(); }

const Permiso* permisoDe(std::string_view metodo) {
    for (const auto& p : permisos)
        if (p.metodo == metodo) return &p;
    return nullptr;
}

}  // namespace

// Called on the UI thread: only reads the message and hands it to a task.
void ventana::alMensaje(const std::string& texto, const std::string& origen) { alRecibir(texto, origen); }

// Request numbers start again at 1 in every document: a reply for a document
// that is gone could settle a promise of the next one with the same number.
void ventana::alCambiarDocumento() { ++documento_; }

void ventana::alRecibir(const std::string& texto, const std::string& origen) {
    auto p = leerPeticion(texto);
    if (!p) return;
    bool dePaginaPropia = esPaginaPropia(propia_.load(), origen);
    const std::uint64_t documento = documento_;
    if (!enTarea([this, p = *p, origen, dePaginaPropia, documento] { atender(p, origen, dePaginaPropia, documento); }))
        responder(p->ID, {}, Error::nuevo("el programa no pudo atender el pedido"), documento);
}

void ventana::atender(const peticionNativa& p, const std::string& origen, bool dePaginaPropia,
                      std::uint64_t documento) {
    std::string servidor = servidorActual();
    bool delServidor = esPaginaDelServidor(dePaginaPropia, origen, servidor);
    const Permiso* permiso = permisoDe(p.Metodo);
    std::string resultado = "null";
    Error error;
    if (!permiso) {
        error = errorf("el programa no sabe hacer «%s»", p.Metodo);
    } else if (!(dePaginaPropia && permiso->paginaPropia) && !(delServidor && permiso->paginaDelServidor)) {
        error = errorPedidoRechazado();
        registro_->anotarf("Pedido «%s» rechazado: viene de %s", p.Metodo,
                           origen.empty() ? std::string("(sin dirección)") : origen);
    } else if (p.Metodo == "estado") {
        resultado = estado();
    } else if (p.Metodo == "imprimir") {
        error = imprimirPedido(p, resultado);
    } else if (p.Metodo == "abrirFuera") {
        error = abrirAfuera(textoDe(p.Datos));
    } else if (p.Metodo == "buscar") {
        (void)enTarea([this] { buscarYConectar(); });
    } else if (p.Metodo == "reintentar") {
        if (servidor.empty())
            (void)enTarea([this] { buscarYConectar(); });
        else
            (void)enTarea([this, servidor] { conectar(servidor, false); });
    } else if (p.Metodo == "usarServidor") {
        std::string escrito = textoDe(p.Datos);
        auto n = normalizarServidor(escrito);
        if (n) {
            (void)enTarea([this, s = *n] { conectar(s, true); });
        } else {
            error = n.error();
            PaginaPropia pagina;
            pagina.Titulo = "Esa dirección no sirve";
            pagina.Error = error.texto();
            pagina.Direccion = escrito;  // unchanged, so the user can correct it
            pagina.PideDireccion = pagina.Buscar = pagina.Nube = true;
            mostrar(pagina);
        }
    }
    responder(p.ID, resultado, error, documento);
}

std::string ventana::estado() {
    Catalogo c = impresorasConEstado(cfg_);
    if (c.error) registro_->anotarf("Impresoras: %v", c.error);
    RespuestaDeEstado r;
    r.Version = version;
    r.Sistema = nombreDelSistema();
    r.Impresoras = std::move(c.impresoras);
    return json::escribir(r);
}

Error ventana::imprimirPedido(const peticionNativa& p, std::string& resultado) {
    PedidoDeImpresion pedido;
    if (Error e = json::decodificar(p.Datos, pedido); e || pedido.Impresora.empty())
        return Error::nuevo("el pedido de impresión viene incompleto");
    if (pedido.Id.presente && !pedido.Id.valido) return Error::nuevo(textoIdQueNoSirve);
    auto ticket = ticketDelPedido(pedido);
    if (!ticket) return Error::nuevo("el ticket viene vacío o mal armado");
    auto entregar = [&] { return imprimir(cfg_, pedido.Impresora, *ticket); };
    Error e;
    if (!pedido.Id.presente) {
        e = entregar();
    } else {
        // The same replies as the print service's, as results or as refusals.
        const std::string& id = pedido.Id.texto;
        auto t = tickets_->imprimirUnaVez(id, pedido.Impresora, *ticket, entregar);
        switch (t.desenlace) {
            case Desenlace::Impreso:
                resultado = R"({"ok":true})";
                break;
            case Desenlace::Repetido:
                resultado = R"({"ok":true,"repetido":true})";
                break;
            case Desenlace::OtroTicket:
                return Error::nuevo(textoIdDeOtroTicket(id));
            case Desenlace::Incierto:
                return Error::nuevo(textoTicketIncierto(id));
            case Desenlace::SinRegistro:
                registro_->anotarf("No se imprimió el ticket %s: %v", id, t.error);
                return Error::nuevo(textoSinRegistro(t.error));
            case Desenlace::Fallo:
                e = t.error;
                break;
        }
    }
    if (e) {
        registro_->anotarf("No se imprimió en %s: %v", pedido.Impresora, e);
        // A printer that cannot print is told as the service tells it.
        if (!estadoDelError(e).empty()) return errorf("No se pudo imprimir: %w", e);
        return e;
    }
    return {};
}

// The reply goes only to the document that asked; one that went away
// meanwhile does not get it, and that is all that happens.
void ventana::responder(std::int32_t id, const std::string& resultado, const Error& error,
                        std::uint64_t documento) {
    std::string script =
        error ? scriptDeError(id, error) : scriptDeRespuesta(id, resultado.empty() ? "null" : resultado);
    enHilo([this, script = std::move(script), documento] {
        if (documento == documento_) anfitrion_->correrScript(script);
    });
}

}  // namespace pdv
