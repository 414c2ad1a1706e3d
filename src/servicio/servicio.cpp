#include "servicio/servicio.h"

#include "base/formato.h"
#include "base/version.h"
#include "impresion/impresoras.h"
#include "impresion/registro_tickets.h"
#include "plataforma/plataforma.h"
#include "plataforma/registro.h"
#include "servicio/http_servidor.h"
#include "servicio/servidor.h"

namespace pdv {

int correrServicioDeImpresion(const Config& config, std::int64_t puerto, const std::string& configCreada,
                              const std::string& rutaTickets, std::int64_t esperarPuerto) {
    std::string direccion = fmt("127.0.0.1:%d", puerto);
    std::string banner = fmt("Programa de impresión del punto de venta, versión %s\n", version);
    if (!configCreada.empty()) banner += fmt("Se creó la configuración inicial en %s\n", configCreada);
    banner += fmt("Escuchando en http://%s (solo esta computadora)\n", direccion);
    banner += fmt("Páginas autorizadas: %v\n", config.Origenes);
    Catalogo catalogo = impresoras(config);
    if (!catalogo.error)
        for (const auto& i : catalogo.impresoras) banner += fmt("  impresora: %s (%s)\n", i.Nombre, i.Tipo);
    banner += "Deja esta ventana abierta mientras se usa la caja.\n";

    auto tickets = std::make_shared<RegistroDeTickets>(rutaTickets);
    EsperaDelPuerto espera;
    bool espero = false;
    if (esperarPuerto > 0) {
        espera.plazo = std::chrono::seconds(esperarPuerto);
        espera.alEmpezar = [&] {
            espero = true;
            escribirSalida(fmt("Esperando a que se libere el puerto %s (hasta %d s)\n", direccion, esperarPuerto));
        };
    } else {
        escribirSalida(banner);
    }
    auto s = ServidorHttp::escuchar("127.0.0.1", puerto, nuevoServidor(config, tickets), {}, espera);
    if (!s && espero)
        fatal(fmt("No se pudo iniciar: %v. Se esperó %d s a que otra copia del programa soltara el puerto.",
                  s.error(), esperarPuerto));
    if (!s) fatal(fmt("No se pudo iniciar: %v. ¿Ya hay otra copia del programa abierta?", s.error()));
    // Waiting, "Escuchando en" is said only once it is true.
    if (esperarPuerto > 0) escribirSalida(banner);
    // Only the copy that holds the port may compact the record.
    if (Error e = tickets->abrir())
        anotarf("No se pudo abrir el registro de tickets (los tickets con id no se imprimirán): %v", e);
    (*s)->atender();
    return 0;
}

}  // namespace pdv
