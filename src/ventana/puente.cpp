#include "ventana/puente.h"

#include "base/formato.h"
#include "sucursal/direcciones.h"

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

Error estado(ContextoDelPuente& c) {
    c.resultado = json::escribir(c.ventana.respuestaDeEstado());
    return {};
}

Error imprimir(ContextoDelPuente& c) {
    PedidoDeImpresion pedido;
    if (Error e = json::decodificar(c.datos, pedido); e || pedido.Impresora.empty())
        return Error::nuevo("el pedido de impresión viene incompleto");
    if (pedido.Id.presente && !pedido.Id.valido) return Error::nuevo(textoIdQueNoSirve);
    auto ticket = ticketDelPedido(pedido);
    if (!ticket) return Error::nuevo("el ticket viene vacío o mal armado");
    return c.ventana.imprimirTicket(pedido, *ticket, c.resultado);
}

Error abrirFuera(ContextoDelPuente& c) { return c.ventana.abrirAfuera(textoDe(c.datos)); }

Error buscar(ContextoDelPuente& c) {
    c.ventana.buscarAparte();
    return {};
}

Error reintentar(ContextoDelPuente& c) {
    if (c.servidor.empty())
        c.ventana.buscarAparte();
    else
        c.ventana.conectarAparte(c.servidor, false);
    return {};
}

Error usarServidor(ContextoDelPuente& c) {
    std::string escrito = textoDe(c.datos);
    auto n = normalizarServidor(escrito);
    if (n) {
        c.ventana.conectarAparte(*n, true);
        return {};
    }
    PaginaPropia pagina;
    pagina.Titulo = "Esa dirección no sirve";
    pagina.Error = n.error().texto();
    pagina.Direccion = escrito;  // unchanged, so the user can correct it
    pagina.PideDireccion = pagina.Buscar = pagina.Nube = true;
    c.ventana.mostrar(pagina);
    return n.error();
}

}  // namespace

const std::vector<MetodoDelPuente>& metodosDelPuente() {
    // name, own pages, the server's pages, handler
    static const std::vector<MetodoDelPuente> tabla = {
        {"estado", false, true, estado},         {"imprimir", false, true, imprimir},
        {"abrirFuera", true, true, abrirFuera},  {"buscar", true, false, buscar},
        {"reintentar", true, false, reintentar}, {"usarServidor", true, false, usarServidor},
    };
    return tabla;
}

const MetodoDelPuente* metodoDelPuente(std::string_view nombre) {
    for (const auto& m : metodosDelPuente())
        if (m.nombre == nombre) return &m;
    return nullptr;
}

RespuestaDelPuente atenderPeticion(const peticionNativa& p, const std::string& origen, bool dePaginaPropia,
                                   const std::string& servidor, AccionesDelPuente& ventana) {
    const MetodoDelPuente* m = metodoDelPuente(p.Metodo);
    if (!m) return {"null", errorf("el programa no sabe hacer «%s»", p.Metodo)};
    bool delServidor = esPaginaDelServidor(dePaginaPropia, origen, servidor);
    if (!(dePaginaPropia && m->paginaPropia) && !(delServidor && m->paginaDelServidor)) {
        ventana.anotar(fmt("Pedido «%s» rechazado: viene de %s", p.Metodo,
                           origen.empty() ? std::string("(sin dirección)") : origen));
        return {"null", errorPedidoRechazado()};
    }
    ContextoDelPuente c{p.Datos, servidor, ventana};
    Error e = m->atender(c);
    return {std::move(c.resultado), e};
}

}  // namespace pdv
