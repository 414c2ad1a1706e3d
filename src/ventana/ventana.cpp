#include "ventana/ventana.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/tareas.h"
#include "base/version.h"
#include "impresion/estado_impresora.h"
#include "impresion/impresoras.h"
#include "plataforma/archivos.h"
#include "plataforma/carpeta_local.h"
#include "plataforma/plataforma.h"
#include "plataforma/registro.h"
#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"
#include "sucursal/salud.h"
#include "ventana/conexion.h"
#include "ventana/guardia.h"
#include "ventana/puente_script.h"

namespace pdv {

namespace {

void completar(EntornoDeVentana& e) {
    if (!e.reclamarInstancia) e.reclamarInstancia = pdv::reclamarInstancia;
    if (e.carpetaDelUsuario.empty()) e.carpetaDelUsuario = pdv::carpetaDelUsuario();
    if (e.rutaClienteDelPrograma.empty()) e.rutaClienteDelPrograma = pdv::rutaClienteDelPrograma();
    if (!e.destinosDeBusqueda) e.destinosDeBusqueda = pdv::destinosDeBusqueda;
    if (!e.salir)
        e.salir = [](int codigo) {
            std::fflush(nullptr);
            // Other threads may still run: no static destructors.
            std::_Exit(codigo);
        };
}

// A later start asks this window to come forward; it may ask before the
// window exists, and then nothing happens.
struct Frente {
    std::mutex mu;
    std::weak_ptr<ventana> v;
    std::shared_ptr<Anfitrion> anfitrion;

    void traer() {
        std::shared_ptr<ventana> x;
        std::shared_ptr<Anfitrion> a;
        {
            std::lock_guard l(mu);
            x = v.lock();
            a = anfitrion;
        }
        if (x) x->enHilo([a] { a->presentar(); });
    }
};

// The user's client file, where the chosen server is remembered.
std::string clienteDelUsuario(const EntornoDeVentana& e) { return unir(e.carpetaDelUsuario, "cliente.json"); }

// The health check of the server on a task of its own, started before the
// window exists: it then runs while the engine loads, the slow part of a
// start. Not valid when no task could be started (the flow checks itself).
std::shared_future<ConsultaDeSalud> consultarAparte(const std::string& servidor, std::chrono::milliseconds limite) {
    auto consulta = lanzarConResultado([servidor, limite] { return consultarSalud(servidor, limite); });
    if (!consulta.valid()) return {};
    return consulta.share();
}

}  // namespace

// ---- Log ----

namespace {

// "YYYY/MM/DD hh:mm:ss " as fechaYHora writes it.
constexpr std::size_t largoDeLaFecha = 19;

// Moves the log aside, replacing the older one.
void apartar(const std::string& camino) {
    std::error_code ec;
    auto viejo = ruta(camino + ".1");
    std::filesystem::rename(ruta(camino), viejo, ec);
    if (ec) {
        // Some systems do not replace on rename: make room and try once more.
        std::filesystem::remove(viejo, ec);
        std::filesystem::rename(ruta(camino), viejo, ec);
    }
}

// At most largoMaximoDeLinea bytes, cut where a UTF-8 character starts
// (before escaping, so that no escape is cut in two).
std::string cortar(std::string texto) {
    if (texto.size() <= largoMaximoDeLinea) return texto;
    std::size_t n = largoMaximoDeLinea;
    while (n > 0 && (static_cast<unsigned char>(texto[n]) & 0xC0) == 0x80) --n;
    texto.resize(n);
    return texto + "…";
}

}  // namespace

RegistroDeVentana::RegistroDeVentana(const std::string& ruta)
    : ruta_(ruta), archivo_(pdv::ruta(ruta), std::ios::out | std::ios::app | std::ios::binary) {
    std::error_code ec;
    auto tam = std::filesystem::file_size(pdv::ruta(ruta), ec);
    if (!ec) tamano_ = tam;
}

RegistroDeVentana::~RegistroDeVentana() {
    std::lock_guard l(mu_);
    escribirRepetidas();
}

void RegistroDeVentana::anotar(std::string_view texto) { escribir(fechaYHora(), texto); }

void RegistroDeVentana::escribirLinea(std::string_view linea) {
    // The process's own lines come dated; the date is kept apart so that
    // repeats are seen.
    if (linea.size() > largoDeLaFecha && linea[largoDeLaFecha] == ' ')
        escribir(linea.substr(0, largoDeLaFecha), linea.substr(largoDeLaFecha + 1));
    else
        escribir(fechaYHora(), linea);
}

void RegistroDeVentana::escribir(std::string_view fecha, std::string_view texto) {
    if (!texto.empty() && texto.back() == '\n') texto.remove_suffix(1);
    std::string cuerpo = escaparParaElRegistro(cortar(std::string(texto)));
    std::lock_guard l(mu_);
    if (!archivo_.is_open()) return;
    if (cuerpo == ultima_) {
        // The first repeat goes out at once (a reload is two page lines);
        // the ones after it are only counted.
        if (!repetidaEscrita_) {
            repetidaEscrita_ = true;
            escribirEnElArchivo(fecha, cuerpo);
            return;
        }
        ++repetidas_;
        fechaDeLaUltima_ = fecha;
        return;
    }
    escribirRepetidas();
    escribirEnElArchivo(fecha, cuerpo);
    ultima_ = std::move(cuerpo);
    repetidaEscrita_ = false;
}

void RegistroDeVentana::escribirRepetidas() {
    if (repetidas_ == 1) escribirEnElArchivo(fechaDeLaUltima_, ultima_);
    if (repetidas_ > 1) escribirEnElArchivo(fechaDeLaUltima_, fmt("%s (se repitió %d veces)", ultima_, repetidas_));
    repetidas_ = 0;
}

void RegistroDeVentana::escribirEnElArchivo(std::string_view fecha, std::string_view cuerpo) {
    if (!archivo_.is_open()) return;
    if (tamano_ > tamanoMaximoDelRegistro) {
        archivo_.close();
        apartar(ruta_);
        archivo_.open(pdv::ruta(ruta_), std::ios::out | std::ios::app | std::ios::binary);
        std::error_code ec;
        auto tam = std::filesystem::file_size(pdv::ruta(ruta_), ec);
        // A log that could not be moved aside goes on growing, as at start.
        tamano_ = ec ? 0 : tam;
        if (!archivo_.is_open()) return;
    }
    std::string linea;
    linea.reserve(fecha.size() + cuerpo.size() + 2);
    linea.append(fecha).append(" ").append(cuerpo).append("\n");
    archivo_.write(linea.data(), static_cast<std::streamsize>(linea.size()));
    archivo_.flush();
    tamano_ += linea.size();
}

std::shared_ptr<RegistroDeVentana> abrirRegistro(const std::string& carpetaDelUsuario) {
    (void)crearCarpetas(carpetaDelUsuario, 0755);
    return std::make_shared<RegistroDeVentana>(unir(carpetaDelUsuario, "ventana.log"));
}

// ---- The record and its queue ----

ventana::ventana(Config cfg, bool depurar, std::shared_ptr<RegistroDeVentana> registro,
                 std::shared_ptr<Anfitrion> anfitrion, EntornoDeVentana entorno)
    : cfg_(std::move(cfg)),
      depurar_(depurar),
      registro_(registro ? std::move(registro) : std::make_shared<RegistroDeVentana>()),
      anfitrion_(std::move(anfitrion)),
      entorno_(std::move(entorno)) {
    completar(entorno_);
    entorno_.anfitrion.reset();  // anfitrion_ is the one
    rutaClienteDelUsuario_ = clienteDelUsuario(entorno_);
    // Made once this is the only window of the user, who alone may compact it.
    tickets_ = std::make_shared<RegistroDeTickets>(unir(entorno_.carpetaDelUsuario, nombreDelRegistroDeTickets));
    if (Error e = tickets_->abrir())
        registro_->anotarf("No se pudo abrir el registro de tickets (los tickets con id no se imprimirán): %v", e);
}

void ventana::enHilo(std::function<void()> f) {
    {
        std::lock_guard l(mu_);
        pendientes_.push_back(std::move(f));
    }
    anfitrion_->despertar();
}

void ventana::correrPendientes() {
    std::vector<std::function<void()>> lote;
    {
        std::lock_guard l(mu_);
        lote.swap(pendientes_);
    }
    for (auto& f : lote) f();
}

void ventana::ponerTitulo(std::string titulo) {
    enHilo([this, titulo = std::move(titulo)] { anfitrion_->ponerTitulo(titulo); });
}

void ventana::mostrar(const PaginaPropia& pagina) {
    enHilo([this, pagina, html = HTML(pagina)] {
        propia_.store(true);
        paginaPropia_ = pagina;
        htmlPropio_ = html;
        documentoAlMostrar_ = documento_;
        anfitrion_->mostrarHtml(html);
    });
}

std::string ventana::servidorActual() {
    std::lock_guard l(mu_);
    return servidor_;
}

void ventana::cambiarServidor(std::string servidor) {
    std::lock_guard l(mu_);
    servidor_ = std::move(servidor);
}

void ventana::irAlServidor(const std::string& servidor) {
    enHilo([this, servidor] {
        cambiarServidor(servidor);
        propia_.store(false);
        anfitrion_->navegar(servidor);
    });
}

void ventana::conectar(const std::string& servidor, bool recordar, std::shared_future<ConsultaDeSalud> adelantada) {
    pdv::conectar(*this, parametrosDeConexion(), servidor, recordar, std::move(adelantada));
}

void ventana::buscarYConectar() { pdv::buscarYConectar(*this, parametrosDeConexion()); }

ParametrosDeConexion ventana::parametrosDeConexion() const {
    return {entorno_.limiteDeSalud, rutaClienteDelUsuario_, entorno_.destinosDeBusqueda, entorno_.puertoDeBusqueda,
            entorno_.esperaDeBusqueda};
}

bool ventana::enTarea(std::function<void()> tarea) {
    return lanzar([self = shared_from_this(), t = std::move(tarea)] { t(); });
}

// ---- Bridge ----

// Called on the UI thread: only reads the message and hands it to a task.
void ventana::alMensaje(const std::string& texto, const std::string& origen) {
    auto p = leerPeticion(texto);
    if (!p) return;
    bool dePaginaPropia = esPaginaPropia(propia_.load(), origen);
    const std::uint64_t documento = documento_;
    if (!enTarea([this, p = *p, origen, dePaginaPropia, documento] {
            RespuestaDelPuente r = atenderPeticion(p, origen, dePaginaPropia, servidorActual(), *this);
            responder(p.ID, r.resultado, r.error, documento);
        }))
        responder(p->ID, {}, Error::nuevo("el programa no pudo atender el pedido"), documento);
}

// Request numbers start again at 1 in every document: a reply for a document
// that is gone could settle a promise of the next one with the same number.
void ventana::alCambiarDocumento() { ++documento_; }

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

RespuestaDeEstado ventana::respuestaDeEstado() {
    Catalogo c = impresorasConEstado(cfg_);
    if (c.error) registro_->anotarf("Impresoras: %v", c.error);
    RespuestaDeEstado r;
    r.Version = version;
    r.Sistema = nombreDelSistema();
    r.Impresoras = std::move(c.impresoras);
    return r;
}

Error ventana::imprimirTicket(const PedidoDeImpresion& pedido, const std::string& ticket, std::string& resultado) {
    auto entregar = [&] { return imprimir(cfg_, pedido.Impresora, ticket); };
    Error e;
    if (!pedido.Id.presente) {
        e = entregar();
    } else {
        // The same replies as the print service's, as results or as refusals.
        const std::string& id = pedido.Id.texto;
        auto t = tickets_->imprimirUnaVez(id, pedido.Impresora, ticket, entregar);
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

void ventana::buscarAparte() { (void)enTarea([this] { buscarYConectar(); }); }

void ventana::conectarAparte(const std::string& servidor, bool recordar) {
    (void)enTarea([this, servidor, recordar] { conectar(servidor, recordar); });
}

// ---- Guard ----

// UI thread: decides at once; the browser is opened by a task.
bool ventana::alPedirDocumento(const std::string& uri) {
    if (esquemaAjeno(uri)) {
        registro_->anotarf("No se abre: %s", uri);
        return true;
    }
    if (!dejaLaVentana(uri, servidorActual())) return false;
    (void)enTarea([this, uri] {
        if (Error e = abrirAfuera(uri)) registro_->anotarf("No se pudo abrir %s: %v", uri, e);
    });
    return true;
}

Error ventana::abrirAfuera(const std::string& url) {
    if (!esLigaDeInternet(url)) return errorSoloLigas();
    if (depurar_) {
        registro_->anotarf("Se abriría en el navegador: %s", url);
        return {};
    }
    registro_->anotarf("Se abre en el navegador: %s", url);
    return anfitrion_->abrirEnNavegador(url);
}

// ---- Host events ----

void ventana::alTerminarNavegacion() {
    // A document is logged once, however many times its load is said to
    // end. An own page is logged by its title once it is up (its field has
    // the focus then): what the cashier saw, for whoever reads the log.
    std::string uri = anfitrion_->uriActual();
    bool delServidor = uri.compare(0, 4, "http") == 0;
    // An own page's document is a later one than where it was asked for: an
    // earlier page that ends meanwhile is not it.
    if (!delServidor && !(propia_.load() && documento_ > documentoAlMostrar_ && !paginaPropia_.Titulo.empty()))
        return;
    std::string clave = delServidor ? uri : "propia:" + paginaPropia_.Titulo;
    if (documento_ == documentoAnotado_ && clave == uriAnotada_) return;
    documentoAnotado_ = documento_;
    uriAnotada_ = clave;
    if (!delServidor) {
        registro_->anotarf("Página propia: %s", paginaPropia_.Titulo);
        return;
    }
    cargasFallidas_ = 0;
    registro_->anotarf("Página: %s", uri);
}

void ventana::alFallarProceso() {
    registro_->anotar("La página dejó de responder: se vuelve a cargar.");
    // An own page comes back as it was, with working buttons.
    if (propia_.load()) {
        if (htmlPropio_.empty()) return;
        documentoAlMostrar_ = documento_;
        anfitrion_->mostrarHtml(htmlPropio_);
        return;
    }
    // The server's start page, not the page that failed.
    std::string s = servidorActual();
    if (!s.empty()) anfitrion_->navegar(s);
}

// Loads of the server that fail in a row before the window stops trying and
// says so: the health check may answer while the pages do not.
constexpr int cargasFallidasSeguidas = 3;

void ventana::alFallarCarga(const std::string& uri, const Error& causa) {
    if (uri.compare(0, 4, "http") != 0) {
        // mailto:, tel: and the like: the page stays, nothing opens.
        if (esquemaAjeno(uri)) registro_->anotarf("No se abre: %s", uri);
        return;
    }
    registro_->anotarf("No se pudo cargar %s: %v", uri, causa);
    std::string s = servidorActual();
    if (++cargasFallidas_ >= cargasFallidasSeguidas && !s.empty()) {
        cargasFallidas_ = 0;
        // The engine's words stay in the log; the cashier reads these.
        mostrar(paginaSinServidor(s, Error::nuevo("contesta, pero sus páginas no cargan")));
        return;
    }
    volverAConectar();
}

void ventana::volverAConectar() {
    std::string s = servidorActual();
    if (s.empty())
        buscarAparte();
    else
        conectarAparte(s, false);
}

void ventana::accionDeLaPagina() {
    const PaginaPropia& p = paginaPropia_;
    if (p.Reintentar) {
        volverAConectar();
    } else if (p.PideDireccion) {
        // "Conectar" with what is in the field now.
        anfitrion_->correrScript("(function(){var f=document.querySelector('form');if(f)f.requestSubmit();})()");
    } else if (!p.Servidores.empty()) {
        conectarAparte(p.Servidores.front(), true);
    } else if (p.Buscar) {
        buscarAparte();
    }
    // A page that is waiting has no button: there is nothing to repeat.
}

bool ventana::alTecla(int teclaVirtual) {
    if (teclaVirtual == teclaF11) {
        anfitrion_->alternarPantallaCompleta();
        return true;
    }
    if (teclaVirtual == teclaF5) {
        if (propia_.load()) {
            accionDeLaPagina();
        } else {
            // The page again; a server that went away meanwhile fails the
            // load and the connection flow takes over.
            std::string uri = anfitrion_->uriActual();
            if (uri.compare(0, 4, "http") != 0) uri = servidorActual();
            if (uri.empty())
                volverAConectar();
            else
                anfitrion_->navegar(uri);
        }
        return true;
    }
    return false;
}

void ventana::alFallarMotor(const Error& e) {
    registro_->anotarf("Error de WebView2 (el programa se cierra): %v", e);
    entorno_.salir(1);
}

void ventana::anotar(const std::string& linea) { registro_->anotar(linea); }

// ---- Start ----

Error abrirVentana(const std::string& servidor, bool depurar, const Config& config) {
    return abrirVentana(servidor, depurar, config, EntornoDeVentana{});
}

Error abrirVentana(const std::string& servidor, bool depurar, const Config& config, EntornoDeVentana e) {
    completar(e);
    auto frente = std::make_shared<Frente>();
    if (!e.reclamarInstancia([frente] { frente->traer(); })) return {};
    // The log belongs to the window: a second start neither moves it aside
    // nor writes into it.
    auto registro = abrirRegistro(e.carpetaDelUsuario);
    if (e.delProceso) desviarRegistro([registro](std::string_view linea) { registro->escribirLinea(linea); });

    // The server is chosen now, so that its check overlaps the engine's
    // start; what the command line gave is remembered only once the window
    // exists, as before.
    std::string elegido, deLaLinea;
    if (!servidor.empty())
        if (auto n = normalizarServidor(servidor)) deLaLinea = elegido = *n;
    if (elegido.empty()) elegido = servidorGuardado(clienteDelUsuario(e), e.rutaClienteDelPrograma);
    std::shared_future<ConsultaDeSalud> consulta;
    if (!elegido.empty()) consulta = consultarAparte(elegido, e.limiteDeSalud);
    // Giving up before the window exists, the process ends right after with
    // code 1. Returning while the check is inside the HTTP library (its
    // set-up, a handshake) would crash the exit that runs static
    // destructors under it; ending at once skips them, and the message and
    // the log are already out. Once the window exists, the flow waits for it.
    auto sinVentana = [&consulta, &e](Error err) {
        if (consulta.valid() && consulta.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            e.salir(1);
            consulta.wait();  // only when salir returned (tests)
        }
        return err;
    };
    std::shared_ptr<Anfitrion> anfitrion = e.anfitrion;
    if (!anfitrion) {
        auto nuevo = nuevoAnfitrion();
        if (!nuevo) {
            // No window can be shown, so the console says it too.
            registro->anotarf("No se pudo abrir la ventana: %v", nuevo.error());
            escribirError(fmt("No se pudo abrir la ventana: %v\n", nuevo.error()));
            return sinVentana(nuevo.error());
        }
        anfitrion = std::move(*nuevo);
    }

    auto motor = anfitrion->versionDelMotor();
    if (!motor || motor->empty()) {
        AvisoSinMotor aviso = anfitrion->avisoSinMotor();
        registro->anotarf("No está %s: %v", aviso.motor, motor ? std::string("<nil>") : motor.error().texto());
        anfitrion->avisar(aviso.titulo, aviso.texto);
        return sinVentana(Error::nuevo(aviso.error));
    }

    auto v = std::make_shared<ventana>(config, depurar, registro, anfitrion, e);
    OpcionesDelAnfitrion opciones;
    opciones.depurar = depurar;
    opciones.carpetaDelUsuario = e.carpetaDelUsuario;
    opciones.scriptInicial = scriptDelPuente();
    opciones.icono = unir(carpetaDelPrograma(), "PuntoDeVenta.ico");
    if (Error err = anfitrion->crear(opciones, *v)) {
        registro->anotarf("No se pudo abrir la ventana: %v", err);
        anfitrion->avisar("Punto de venta", "No se pudo abrir la ventana: " + err.texto());
        return sinVentana(err);
    }
    {
        std::lock_guard l(frente->mu);
        frente->v = v;
        frente->anfitrion = anfitrion;
    }

    // Remembered before the first page, whatever the connection does.
    if (!deLaLinea.empty()) (void)guardarServidor(v->rutaClienteDelUsuario(), deLaLinea);
    registro->anotarf("Abriendo (versión %s). Servidor: %s", version,
                      elegido.empty() ? std::string("(se busca en la red)") : elegido);

    ventana* w = v.get();
    if (elegido.empty())
        (void)v->enTarea([w] { w->buscarYConectar(); });
    else
        (void)v->enTarea([w, elegido, consulta] { w->conectar(elegido, false, consulta); });

    anfitrion->ciclo();
    registro->anotar("Ventana cerrada.");
    if (e.delProceso) {
        // Tasks still running end with the process; the window must outlive them.
        static auto* paraSiempre = new std::shared_ptr<ventana>();
        *paraSiempre = v;
    }
    return {};
}

}  // namespace pdv
