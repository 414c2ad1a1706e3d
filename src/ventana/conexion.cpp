#include "ventana/conexion.h"

#include <algorithm>
#include <future>
#include <optional>

#include "base/tareas.h"
#include "ventana/paginas.h"
#include "base/formato.h"
#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"

namespace pdv {

std::string tituloDeVentana(const Salud& salud) {
    if (salud.Sucursal.empty()) return "Punto de venta";
    return "Punto de venta \u00b7 " + salud.Sucursal;
}

std::string direccionParaEscribir(const std::string& servidor) {
    if (servidor.compare(0, 7, "http://") == 0) return servidor.substr(7);
    return servidor;
}

namespace {

// The branch of each server, from its health answer, all asked at once; an
// empty name for one that does not say or does not answer in time.
std::vector<std::string> sucursalesDe(const std::vector<std::string>& servidores, std::chrono::milliseconds limite) {
    // The choice should not wait long for a name.
    limite = std::min(limite, std::chrono::milliseconds(2000));
    std::vector<std::future<ConsultaDeSalud>> consultas;
    for (const auto& s : servidores)
        consultas.push_back(lanzarConResultado([s, limite] { return consultarSalud(s, limite); }));
    auto hasta = std::chrono::steady_clock::now() + limite + std::chrono::milliseconds(500);
    std::vector<std::string> r;
    for (auto& c : consultas) {
        std::optional<ConsultaDeSalud> hecha;
        if (c.valid()) hecha = esperarHasta(c, hasta);
        r.push_back(hecha && !hecha->error ? hecha->salud.Sucursal : std::string());
    }
    return r;
}

}  // namespace

PaginaPropia paginaSinServidor(const std::string& servidor, const Error& error) {
    PaginaPropia p;
    p.Titulo = "El servidor no contesta";
    p.Texto =
        "Revisa que la computadora del servidor esté prendida y en la misma red. Si cambió de dirección, "
        "búscalo de nuevo.";
    p.Error = servidor + ": " + error.texto();
    p.Direccion = direccionParaEscribir(servidor);
    p.PideDireccion = p.Reintentar = p.Buscar = p.Nube = true;
    return p;
}

void conectar(PasosDeConexion& v, const ParametrosDeConexion& parametros, const std::string& servidor, bool recordar,
              std::shared_future<ConsultaDeSalud> adelantada) {
    PaginaPropia conectando;
    conectando.Titulo = "Conectando con el servidor\u2026";
    conectando.Texto = servidor;
    conectando.Esperando = true;
    v.mostrar(conectando);

    ConsultaDeSalud c = adelantada.valid() ? adelantada.get() : consultarSalud(servidor, parametros.limiteDeSalud);
    if (c.error) {
        v.anotar(fmt("%s: %v", servidor, c.error));
        // "Reintentar" tries it again, and its pages count as the server's.
        v.cambiarServidor(servidor);
        v.mostrar(paginaSinServidor(servidor, c.error));
        return;
    }
    if (recordar)
        if (Error e = guardarServidor(parametros.rutaClienteDelUsuario, servidor))
            v.anotar(fmt("No se pudo recordar el servidor: %v", e));
    v.ponerTitulo(tituloDeVentana(c.salud));
    v.anotar(fmt("Conectado a %s (%s, revisión %s)", servidor,
                 c.salud.Sucursal.empty() ? c.salud.Nodo : c.salud.Sucursal, c.salud.Revision));
    v.irAlServidor(servidor);
}

void buscarYConectar(PasosDeConexion& v, const ParametrosDeConexion& parametros) {
    PaginaPropia buscando;
    buscando.Titulo = "Buscando el servidor de la sucursal\u2026";
    buscando.Texto = "En la red de esta computadora.";
    buscando.Esperando = true;
    v.mostrar(buscando);

    std::vector<std::string> hallados =
        buscarServidores(parametros.destinosDeBusqueda(), parametros.puertoDeBusqueda, parametros.esperaDeBusqueda);
    v.anotar(fmt("Búsqueda en la red: %v", hallados));
    if (hallados.size() == 1) {
        conectar(v, parametros, hallados[0], true);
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
        p.Sucursales = sucursalesDe(hallados, parametros.limiteDeSalud);
        p.Buscar = true;
    }
    v.mostrar(p);
}

}  // namespace pdv
