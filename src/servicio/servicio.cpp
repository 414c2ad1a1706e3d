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
                              const std::string& rutaTickets) {
    std::string direccion = fmt("127.0.0.1:%d", puerto);
    std::string banner = fmt("Programa de impresión del punto de venta, versión %s\n", version);
    if (!configCreada.empty()) banner += fmt("Se creó la configuración inicial en %s\n", configCreada);
    banner += fmt("Escuchando en http://%s (solo esta computadora)\n", direccion);
    banner += fmt("Páginas autorizadas: %v\n", config.Origenes);
    Catalogo catalogo = impresoras(config);
    if (!catalogo.error)
        for (const auto& i : catalogo.impresoras) banner += fmt("  impresora: %s (%s)\n", i.Nombre, i.Tipo);
    banner += "Deja esta ventana abierta mientras se usa la caja.\n";
    escribirSalida(banner);

    auto tickets = std::make_shared<RegistroDeTickets>(rutaTickets);
    auto s = ServidorHttp::escuchar("127.0.0.1", puerto, nuevoServidor(config, tickets));
    if (!s) fatal(fmt("No se pudo iniciar: %v. ¿Ya hay otra copia del programa abierta?", s.error()));
    // Only the copy that holds the port may compact the record.
    if (Error e = tickets->abrir())
        anotarf("No se pudo abrir el registro de tickets (los tickets con id no se imprimirán): %v", e);
    (*s)->atender();
    return 0;
}

}  // namespace pdv
