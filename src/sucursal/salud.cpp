#include "sucursal/salud.h"

#include "base/formato.h"
#include "base/json.h"
#include "plataforma/http_cliente.h"

namespace pdv {

namespace {
// A health reply is a few hundred bytes; more than this is not one.
constexpr std::size_t limiteDelCuerpo = 256 * 1024;
}  // namespace

Error juzgarSalud(int estado, std::string_view cuerpo, Salud& salud) {
    if (Error e = json::leerPrimero(cuerpo, salud); e || salud.Aplicacion != nombreDeLaAplicacion)
        return Error::nuevo("contesta, pero no es un punto de venta");
    if (estado == 200) return {};
    return Error::nuevo("contesta, pero su base de datos no está lista");
}

ConsultaDeSalud consultarSalud(const std::string& servidor, std::chrono::milliseconds limite) {
    ConsultaDeSalud r;
    PedidoHttp pedido;
    pedido.url = servidor + "/salud";
    pedido.limite = limite;
    std::string cuerpo;
    int estado = 0;
    ReceptorHttp receptor;
    receptor.alEncabezado = [&](const EncabezadoHttp& e) {
        r.contesto = true;
        estado = e.estado;
        return true;
    };
    // Only the first JSON value counts, so reading stops once it is whole.
    receptor.alRecibir = [&](std::string_view trozo) {
        cuerpo.append(trozo);
        if (cuerpo.size() >= limiteDelCuerpo) return false;
        return !json::analizarPrimero(cuerpo).ok();
    };
    auto res = pedirHttp(pedido, receptor);
    if (res) {
        r.contesto = true;
        estado = res->estado;
    }
    if (!r.contesto) {
        r.error = errorf("no contesta (%s)", recortarError(res.error()));
        return r;
    }
    // A body cut short by the limit is judged as far as it came.
    r.error = juzgarSalud(estado, cuerpo, r.salud);
    return r;
}

std::string recortarError(const Error& e) {
    for (Error x = e; x; x = x.causa())
        if (x.esDeRed() && x.causa()) return x.causa().texto();
    return e.texto();
}

}  // namespace pdv
