#include "servicio/servidor.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/formato.h"
#include "base/tareas.h"
#include "base/texto.h"
#include "base/version.h"
#include "impresion/estado_impresora.h"
#include "impresion/impresoras.h"
#include "impresion/pedido.h"
#include "impresion/registro_tickets.h"
#include "plataforma/plataforma.h"
#include "plataforma/registro.h"

namespace pdv {

namespace {

struct Mensaje {
    std::string mensaje;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
    }
};

// A printer that said it cannot print: the reason and its state, as /estado words it.
struct NoLista {
    std::string mensaje;
    std::string estado;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
        v("estado", estado);
    }
};

struct Hecho {
    bool ok = true;
    template <class V>
    void campos(V& v) {
        v("ok", ok);
    }
};

struct Repetido {
    bool ok = true;
    bool repetido = true;
    template <class V>
    void campos(V& v) {
        v("ok", ok);
        v("repetido", repetido);
    }
};

struct Incierto {
    std::string mensaje;
    bool incierto = true;
    template <class V>
    void campos(V& v) {
        v("mensaje", mensaje);
        v("incierto", incierto);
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

// The body of the status reply, with a freshly built catalogue.
std::string cuerpoDelEstado(const Config& config) {
    // The catalogue's error is not reported: the reply lists what could be gathered.
    Estado estado;
    estado.impresoras = impresorasConEstado(config).impresoras;
    return json::escribir(estado) + '\n';
}

void responderEstado(Respuesta& r, std::string cuerpo) {
    r.estado = 200;
    r.poner("Content-Type", "application/json; charset=utf-8");
    r.cuerpo = std::move(cuerpo);
}

// Builds the status replies on a thread of its own, off the HTTP server's
// event loops, where a slow printer list (a scheduler that does not answer,
// a spooler that hangs) would hold up every connection of the loop. Requests
// that arrive while a list is being built wait for the next one, which
// answers all of them: every reply lists the printers as they were after its
// request arrived, and a slow list is asked for once, not once per request.
class Estados : public std::enable_shared_from_this<Estados> {
public:
    using Entrega = std::function<void(const std::string& cuerpo)>;
    explicit Estados(Config config) : config_(std::move(config)) {}

    // Calls entrega with the body of the reply, on the thread of the lists.
    void pedir(Entrega entrega) {
        {
            std::lock_guard<std::mutex> l(m_);
            esperando_.push_back(std::move(entrega));
            if (hilo_) {
                cv_.notify_one();
                return;
            }
            if (lanzar([self = shared_from_this()] { self->trabajar(); })) {
                hilo_ = true;
                return;
            }
            entrega = std::move(esperando_.back());
            esperando_.pop_back();
        }
        // No thread could be made: the list is built here.
        entrega(cuerpoDelEstado(config_));
    }

private:
    void trabajar() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            // After a while with nothing to do the thread ends; the next request makes another.
            if (!cv_.wait_for(l, std::chrono::seconds(10), [this] { return !esperando_.empty(); })) {
                hilo_ = false;
                return;
            }
            std::vector<Entrega> lote;
            lote.swap(esperando_);
            l.unlock();
            const std::string cuerpo = cuerpoDelEstado(config_);
            for (auto& e : lote) e(cuerpo);
            lote.clear();
            l.lock();
        }
    }

    const Config config_;
    std::mutex m_;  // guards esperando_ and hilo_
    std::condition_variable cv_;
    std::vector<Entrega> esperando_;
    bool hilo_ = false;  // whether the thread of the lists runs
};

// Browsers leave the scheme's default port out of the Host header (RFC 9110,
// section 7.2), so a bare name can only mean this service when it listens
// on 80.
bool esHostLocal(std::string_view host, int puerto) {
    std::string sufijo = ":" + std::to_string(puerto);
    std::string nombre(host);
    if (host.size() > sufijo.size() && host.substr(host.size() - sufijo.size()) == sufijo)
        nombre.resize(host.size() - sufijo.size());
    else if (puerto != 80)
        return false;
    nombre = minusculas(nombre);
    return nombre == "127.0.0.1" || nombre == "localhost";
}

}  // namespace

void fallar(Respuesta& r, int estado, const std::string& mensaje) { responder(r, estado, Mensaje{mensaje}); }

Manejador nuevoServidor(const Config& config, std::shared_ptr<RegistroDeTickets> tickets) {
    Enrutador e;
    // The reply is handed to the thread of the lists and the handler returns at once.
    auto estados = std::make_shared<Estados>(config);
    e.agregar("GET", "/estado", alMomento([config, estados](Peticion& p, Respuesta& r) {
                  auto listo = p.diferir();
                  if (!listo) return responderEstado(r, cuerpoDelEstado(config));
                  estados->pedir([&r, listo = std::move(listo)](const std::string& cuerpo) {
                      responderEstado(r, cuerpo);
                      listo();
                  });
              }));
    e.agregar("POST", "/imprimir", [config, tickets](Peticion& p, Respuesta& r) {
        auto cuerpo = p.leerCuerpo(limiteDelPedido);
        if (!cuerpo) return fallar(r, 400, "El pedido de impresión no se entiende.");
        PedidoDeImpresion pedido;
        if (json::leer(*cuerpo, pedido)) return fallar(r, 400, "El pedido de impresión no se entiende.");
        if (pedido.Id.presente && !pedido.Id.valido) return fallar(r, 400, textoIdQueNoSirve);
        auto datos = ticketDelPedido(pedido);
        if (!datos) return fallar(r, 400, "El pedido de impresión viene vacío o dañado.");
        auto entregar = [&] { return imprimir(config, pedido.Impresora, *datos); };
        Error e;
        if (pedido.Id.presente) {
            const std::string& id = pedido.Id.texto;
            auto t = tickets ? tickets->imprimirUnaVez(id, pedido.Impresora, *datos, entregar)
                             : ResultadoDeTicket{Desenlace::SinRegistro, Error::nuevo("este programa no lleva uno")};
            switch (t.desenlace) {
                case Desenlace::Repetido:
                    anotarf("Ticket %q ya impreso en %q: no se imprime otra vez", id, pedido.Impresora);
                    return responder(r, 200, Repetido{});
                case Desenlace::OtroTicket:
                    return fallar(r, 409, textoIdDeOtroTicket(id));
                case Desenlace::Incierto:
                    return responder(r, 409, Incierto{textoTicketIncierto(id)});
                case Desenlace::SinRegistro:
                    anotarf("No se imprimió el ticket %q: %v", id, t.error);
                    return fallar(r, 503, textoSinRegistro(t.error));
                case Desenlace::Impreso:
                case Desenlace::Fallo:
                    e = t.error;
                    break;
            }
        } else {
            e = entregar();
        }
        if (e.es(errorImpresoraNoEncontrada()))
            return fallar(r, 404,
                          "La impresora «" + pedido.Impresora +
                              "» ya no está en esta computadora. Elige otra en la configuración.");
        if (e) {
            anotarf("No se imprimió en %q: %v", pedido.Impresora, e);
            if (auto estado = estadoDelError(e); !estado.empty())
                return responder(r, 502, NoLista{"No se pudo imprimir: " + e.texto(), estado});
            return fallar(r, 502, "No se pudo imprimir: " + e.texto());
        }
        anotarf("Impreso en %q (%d bytes)", pedido.Impresora, datos->size());
        responder(r, 200, Hecho{});
    });
    e.agregar("GET", "/", alMomento([](Peticion&, Respuesta& r) {
                  r.estado = 200;
                  r.poner("Content-Type", "text/plain; charset=utf-8");
                  r.cuerpo = fmt("El programa de impresión del punto de venta está funcionando (versión %s).\n",
                                 version);
              }));
    return soloPaginasAutorizadas(config.Origenes, config.Puerto, e.comoManejador());
}

Manejador soloPaginasAutorizadas(std::vector<std::string> origenes, int puerto, Manejador siguiente) {
    // Preflights and refusals are answered here at once; the rest as the
    // protected handler answers them.
    auto contestaAlMomento = [siguiente](const Peticion& p) {
        return p.metodo() == "OPTIONS" || siguiente.alMomento(p);
    };
    auto f = [origenes = std::move(origenes), puerto, siguiente](Peticion& p, Respuesta& r) {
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
    return Manejador(std::move(f), std::move(contestaAlMomento));
}

}  // namespace pdv
