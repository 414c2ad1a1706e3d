#include "programa.h"

#include <cstdio>
#include <cstdlib>

#include "actualizacion/actualizar.h"
#include "base/formato.h"
#include "diagnostico.h"
#include "impresion/config.h"
#include "impresion/registro_tickets.h"
#include "opciones.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "plataforma/registro.h"
#include "servicio/servicio.h"
#include "ventana/anfitrion.h"
#include "ventana/ventana.h"

namespace pdv {

namespace {
// An update never needs more; a larger value is a typing mistake.
constexpr std::int64_t maximaEsperaDelPuerto = 600;
}  // namespace

int correrPrograma(const std::string& nombre, const std::string& modoIncorporado,
                   const std::vector<std::string>& argumentos) {
    std::string rutaConfig, prueba, servidor, canal;
    std::int64_t puerto = 0, esperarPuerto = 0;
    bool corvel = false, depurar = false, actualizar = false, soloRevisar = false, pendiente = false,
         diagnostico = false;

    Opciones o(nombre);
    o.texto("config", &rutaConfig, "archivo de configuración (por omisión, corvel.json junto al programa)");
    o.entero("puerto", &puerto, "puerto donde escucha (por omisión, el de la configuración: 17777)");
    o.entero("esperar-puerto", &esperarPuerto,
             "si otra copia tiene el puerto, espera hasta tantos segundos a que lo suelte en vez de terminar "
             "(lo usa el instalador al cambiar de versión)");
    o.texto("prueba", &prueba,
            "carpeta donde guardar los tickets en vez de imprimirlos (para probar sin impresora)");
    o.bandera("corvel", &corvel, "sin ventana: solo imprimir lo que mande el navegador");
    o.texto("servidor", &servidor, "ventana: dirección del servidor de la sucursal (se recuerda)");
    o.bandera("depurar", &depurar, "ventana: herramientas de desarrollo y depuración remota en el puerto 9222");
    o.bandera("actualizar", &actualizar,
              "busca una versión nueva del programa de la caja y la instala (lo corre una tarea de Windows)");
    o.bandera("solo-revisar", &soloRevisar, "con --actualizar: solo dice si hay versión nueva, sin instalar");
    o.bandera("pendiente", &pendiente,
              "con --actualizar: solo instala una versión ya bajada que esperaba a que se cerrara la ventana "
              "(lo corre la tarea al iniciar sesión)");
    o.texto("canal", &canal,
            std::string("con --actualizar: de dónde se toman las versiones (por omisión, ") + canalPorOmision() + ")");
    o.bandera("diagnostico", &diagnostico,
              "muestra un informe para el técnico (configuración, impresoras, servidor de la sucursal, "
              "búsqueda en la red) y termina, sin escribir ningún archivo");
    if (auto fin = o.analizar(argumentos)) return *fin;

    if (esperarPuerto < 0 || esperarPuerto > maximaEsperaDelPuerto) {
        escribirError(fmt("valor no válido %d para -esperar-puerto: debe ser de 0 a %d segundos\n%s", esperarPuerto,
                          maximaEsperaDelPuerto, o.uso()));
        return 2;
    }

    if (actualizar) return actualizarYSalir(canal, soloRevisar, pendiente);

    if (rutaConfig.empty()) rutaConfig = unir(carpetaDelPrograma(), "corvel.json");
    // Reads the configuration itself: a missing file must not be created here.
    if (diagnostico) return diagnosticar({rutaConfig, puerto, prueba, servidor});
    auto cargada = cargarConfig(rutaConfig);
    if (!cargada) fatal(fmt("No se pudo leer la configuración %s: %v", rutaConfig, cargada.error()));
    Config config = cargada->config;
    std::int64_t puertoEfectivo = aplicarOpciones(config, puerto, prueba);

    std::string modo = modoIncorporado.empty() ? "ventana" : modoIncorporado;
    if (corvel) modo = "corvel";
    if (modo == "ventana") {
        // Only the first window of the session, on its way out, installs what
        // an update run left waiting for it to close.
        bool primera = false;
        EntornoDeVentana entorno;
        entorno.reclamarInstancia = [&primera](std::function<void()> alPedirFrente) {
            primera = reclamarInstancia(std::move(alPedirFrente));
            return primera;
        };
        auto alCerrar = [&primera] {
            if (primera) instalarLoPendienteAlCerrar();
        };
        // Ending at once (no window could be made while the early health
        // check still ran, or the engine failed) is a closing too.
        entorno.salir = [alCerrar](int codigo) {
            alCerrar();
            std::fflush(nullptr);
            std::_Exit(codigo);
        };
        const int codigo = abrirVentana(servidor, depurar, config, std::move(entorno)) ? 1 : 0;
        alCerrar();
        return codigo;
    }

    // The ticket record sits beside the configuration it belongs to.
    return correrServicioDeImpresion(config, puertoEfectivo, cargada->creada ? rutaConfig : std::string(),
                                     unir(carpetaDe(rutaConfig), nombreDelRegistroDeTickets), esperarPuerto);
}

}  // namespace pdv
