#include "ventana/conexion.h"

#include "ventana/paginas.h"
#include "ventana/ventana.h"

namespace pdv {

std::string tituloDeVentana(const Salud& salud) {
    if (salud.Sucursal.empty()) return "Punto de venta";
    return "Punto de venta \u00b7 " + salud.Sucursal;
}

std::string direccionParaEscribir(const std::string& servidor) {
    if (servidor.compare(0, 7, "http://") == 0) return servidor.substr(7);
    return servidor;
}

// Runs to its end on the calling worker task.
void ventana::conectar(const std::string& servidor, bool recordar, std::shared_future<ConsultaDeSalud> adelantada) {
    PaginaPropia conectando;
    conectando.Titulo = "Conectando con el servidor\u2026";
    conectando.Texto = servidor;
    conectando.Esperando = true;
    mostrar(conectando);

    ConsultaDeSalud c = adelantada.valid() ? adelantada.get() : consultarSalud(servidor, entorno_.limiteDeSalud);
    if (c.error) {
        registro_->anotarf("%s: %v", servidor, c.error);
        // "Reintentar" tries it again, and its pages count as the server's.
        cambiarServidor(servidor);
        PaginaPropia p;
        p.Titulo = "El servidor no contesta";
        p.Texto =
            "Revisa que la computadora del servidor esté prendida y en la misma red. Si cambió de dirección, "
            "búscalo de nuevo.";
        p.Error = servidor + ": " + c.error.texto();
        p.Direccion = direccionParaEscribir(servidor);
        p.PideDireccion = p.Reintentar = p.Buscar = p.Nube = true;
        mostrar(p);
        return;
    }
    if (recordar)
        if (Error e = guardarServidor(rutaClienteDelUsuario_, servidor))
            registro_->anotarf("No se pudo recordar el servidor: %v", e);
    ponerTitulo(tituloDeVentana(c.salud));
    registro_->anotarf("Conectado a %s (%s, revisión %s)", servidor,
                       c.salud.Sucursal.empty() ? c.salud.Nodo : c.salud.Sucursal, c.salud.Revision);
    enHilo([this, servidor] {
        cambiarServidor(servidor);
        propia_.store(false);
        anfitrion_->navegar(servidor);
    });
}

void ventana::buscarYConectar() {
    PaginaPropia buscando;
    buscando.Titulo = "Buscando el servidor de la sucursal\u2026";
    buscando.Texto = "En la red de esta computadora.";
    buscando.Esperando = true;
    mostrar(buscando);

    std::vector<std::string> hallados =
        buscarServidores(entorno_.destinosDeBusqueda(), entorno_.puertoDeBusqueda, entorno_.esperaDeBusqueda);
    registro_->anotarf("Búsqueda en la red: %v", hallados);
    if (hallados.size() == 1) {
        conectar(hallados[0], true);
        return;
    }
    PaginaPropia p;
    if (hallados.empty()) {
        p.Titulo = "No se encontró el servidor en la red";
        p.Texto =
            "Escribe la dirección que dice «Estado del servidor» en la computadora del servidor, o usa la nube si "
            "esta sucursal no tiene servidor propio.";
        p.PideDireccion = p.Buscar = p.Nube = true;
    } else {
        p.Titulo = "Hay más de un servidor en la red";
        p.Texto = "¿A cuál se conecta esta caja?";
        p.Servidores = hallados;
        p.Buscar = true;
    }
    mostrar(p);
}

}  // namespace pdv
