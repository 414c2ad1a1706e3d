#include "servidor.h"

#include <optional>

#include "base64.h"
#include "formato.h"
#include "impresoras.h"
#include "plataforma.h"
#include "registro.h"
#include "version.h"

namespace pdv {

namespace {

struct Mensaje {
    std::string mensaje;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
    }
};

struct Hecho {
    bool ok = true;
    template <class V>
    void campos(V& v) {
        v("ok", ok);
    }
};

struct Estado {
    std::string programa = "corvel-impresion";
    std::string version = pdv::version;
    std::string sistema = nombreDelSistema();
    std::vector<Impresora> impresoras;
    template <class V>
    void campos(V& v) {
        v("programa", programa);
        v("version", this->version);
        v("sistema", sistema);
        v("impresoras", impresoras);
    }
};

bool esHostLocal(std::string_view host, int puerto) {
    std::string sufijo = ":" + std::to_string(puerto);
    if (host.size() <= sufijo.size() || host.substr(host.size() - sufijo.size()) != sufijo) return false;
    std::string nombre(host.substr(0, host.size() - sufijo.size()));
    for (auto& c : nombre)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return nombre == "127.0.0.1" || nombre == "localhost";
}

}  // namespace

void fallar(Respuesta& r, int estado, const std::string& mensaje) { responder(r, estado, Mensaje{mensaje}); }

Manejador nuevoServidor(const Config& config) {
    Enrutador e;
    e.agregar("GET", "/estado", [config](Peticion&, Respuesta& r) {
        Estado estado;
        estado.impresoras = impresoras(config).impresoras;
        responder(r, 200, estado);
    });
    e.agregar("POST", "/imprimir", [config](Peticion& p, Respuesta& r) {
        auto cuerpo = p.leerCuerpo(limiteDelPedido);
        if (!cuerpo) return fallar(r, 400, "El pedido de impresión no se entiende.");
        PedidoDeImpresion pedido;
        if (json::leer(*cuerpo, pedido)) return fallar(r, 400, "El pedido de impresión no se entiende.");
        auto datos = deBase64(pedido.Datos);
        if (!datos || datos->empty()) return fallar(r, 400, "El pedido de impresión viene vacío o dañado.");
        Error e = imprimir(config, pedido.Impresora, *datos);
        if (e.es(errorImpresoraNoEncontrada()))
            return fallar(r, 404,
                          "La impresora «" + pedido.Impresora +
                              "» ya no está en esta computadora. Elige otra en la configuración.");
        if (e) {
            anotarf("No se imprimió en %q: %v", pedido.Impresora, e);
            return fallar(r, 502, "No se pudo imprimir: " + e.texto());
        }
        anotarf("Impreso en %q (%d bytes)", pedido.Impresora, datos->size());
        responder(r, 200, Hecho{});
    });
    e.agregar("GET", "/", [](Peticion&, Respuesta& r) {
        r.estado = 200;
        r.poner("Content-Type", "text/plain; charset=utf-8");
        r.cuerpo = fmt("El programa de impresión del punto de venta está funcionando (versión %s).\n", version);
    });
    return soloPaginasAutorizadas(config.Origenes, config.Puerto, e.comoManejador());
}

Manejador soloPaginasAutorizadas(std::vector<std::string> origenes, int puerto, Manejador siguiente) {
    return [origenes = std::move(origenes), puerto, siguiente = std::move(siguiente)](Peticion& p, Respuesta& r) {
        // A page of another site whose name was made to point at 127.0.0.1
        // would otherwise reach the service as if it were on this computer.
        std::string host = p.encabezado("Host");
        if (!esHostLocal(host, puerto)) {
            anotarf("Rechazado: el pedido iba dirigido a %q, que no es esta computadora", host);
            return fallar(r, 403, "Esta página no está autorizada para imprimir en esta computadora.");
        }
        std::string origen = p.encabezado("Origin");
        if (!origen.empty()) {
            bool permitido = false;
            for (const auto& o : origenes)
                if (o == origen) {
                    permitido = true;
                    break;
                }
            if (!permitido) {
                anotarf("Rechazado: la página %s no está autorizada", origen);
                return fallar(r, 403, "Esta página no está autorizada para imprimir en esta computadora.");
            }
            r.poner("Access-Control-Allow-Origin", origen);
            r.poner("Vary", "Origin");
            r.poner("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            r.poner("Access-Control-Allow-Headers", "Content-Type");
            r.poner("Access-Control-Allow-Private-Network", "true");
            r.poner("Access-Control-Max-Age", "600");
        }
        if (p.metodo() == "OPTIONS") {
            r.estado = 204;
            return;
        }
        if (p.metodo() == "POST" && p.encabezado("Content-Type") != "application/json")
            return fallar(r, 415, "El pedido debe venir como JSON.");
        siguiente(p, r);
    };
}

}  // namespace pdv
