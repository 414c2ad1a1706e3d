#include "diagnostico.h"

#include <chrono>

#include "actualizacion/actualizar.h"
#include "base/formato.h"
#include "base/version.h"
#include "impresion/config.h"
#include "impresion/impresoras.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "sucursal/busqueda.h"
#include "sucursal/direcciones.h"
#include "sucursal/salud.h"

namespace pdv {

namespace {

// The configuration as start-up would use it, read without creating the file.
std::string leerConfiguracion(const std::string& ruta, Config& config) {
    config = configPorOmision();
    auto leida = leerConfig(ruta);
    if (!leida) {
        if (leida.error().es(errorNoExiste())) return "no existe; se crearía con los valores por omisión";
        return fmt("no se pudo leer: %v; se usan los valores por omisión", leida.error());
    }
    config = *leida;
    return "existe";
}

std::string estadoDeArchivo(const std::string& ruta) {
    auto c = leerArchivo(ruta);
    if (c) return "existe";
    if (c.error().es(errorNoExiste())) return "no existe";
    return fmt("no se puede leer: %v", c.error());
}

std::string oVacio(const std::string& s) { return s.empty() ? "(vacío)" : s; }

}  // namespace

int diagnosticar(const PedidoDeDiagnostico& p) {
    escribirSalida(fmt("Diagnóstico del punto de venta, versión %s (%s)\n", version, nombreDelSistema()));

    Config config;
    std::string estado = leerConfiguracion(p.rutaConfig, config);
    escribirSalida(fmt("Configuración: %s (%s)\n", p.rutaConfig, estado));
    std::int64_t puerto = aplicarOpciones(config, p.puerto, p.carpetaDePrueba);
    std::string informe = fmt("Servicio de impresión: http://127.0.0.1:%d\n", puerto);
    informe += fmt("Páginas autorizadas: %v\n", config.Origenes);
    informe += fmt("Canal de actualizaciones: %s\n", canalPorOmision());

    Catalogo catalogo = impresorasConEstado(config);
    informe += "Impresoras:\n";
    for (const auto& i : catalogo.impresoras) {
        std::string estadoDeLaImpresora = i.Estado;
        if (i.PocoPapel) estadoDeLaImpresora += ", poco papel";
        if (i.Tipo == "sistema") estadoDeLaImpresora += fmt(", %d en cola", i.EnCola);
        informe += fmt("  impresora: %s (%s%s; estado: %s)\n", i.Nombre, i.Tipo,
                       i.Predeterminada ? ", predeterminada" : "", estadoDeLaImpresora);
    }
    if (catalogo.error) informe += fmt("  no se pudo leer la lista de impresoras del sistema: %v\n", catalogo.error);
    if (catalogo.impresoras.empty() && !catalogo.error) informe += "  (ninguna)\n";

    std::string usuario = rutaClienteDelUsuario(), programa = rutaClienteDelPrograma();
    informe += fmt("Archivo del cliente del usuario: %s (%s)\n", usuario, estadoDeArchivo(usuario));
    informe += fmt("Archivo del cliente del programa: %s (%s)\n", programa, estadoDeArchivo(programa));
    ServidorRecordado recordado = buscarServidorGuardado(usuario, programa);
    if (recordado.direccion.empty())
        informe += "Servidor recordado: ninguno\n";
    else
        informe += fmt("Servidor recordado: %s (de %s)\n", recordado.direccion, recordado.archivo);

    // The server the window would use: --servidor when it is valid, else the remembered one.
    std::string revisar = recordado.direccion;
    if (!p.servidor.empty()) {
        auto dado = normalizarServidor(p.servidor);
        if (dado) {
            revisar = *dado;
            informe += fmt("Servidor indicado con --servidor: %s\n", *dado);
        } else {
            informe += fmt("Servidor indicado con --servidor: %v\n", dado.error());
        }
    }
    escribirSalida(informe);

    if (revisar.empty()) {
        escribirSalida("Salud del servidor: no hay servidor que revisar\n");
    } else {
        auto salud = consultarSalud(revisar, std::chrono::seconds(8));
        std::string t = fmt("Salud de %s: %s\n", revisar, salud.error ? salud.error.texto() : "contesta bien");
        if (salud.contesto) {
            t += fmt("  sucursal: %s\n", oVacio(salud.salud.Sucursal));
            t += fmt("  nodo: %s\n", oVacio(salud.salud.Nodo));
            t += fmt("  revisión: %s\n", oVacio(salud.salud.Revision));
        }
        escribirSalida(t);
    }

    auto destinos = destinosDeBusqueda();
    escribirSalida(fmt("Destinos de la búsqueda: %v\n", destinos));
    auto encontrados = buscarServidores(destinos, puertoDeBusqueda, std::chrono::seconds(3));
    escribirSalida(fmt("Búsqueda en la red: %v\n", encontrados));
    return 0;
}

}  // namespace pdv
