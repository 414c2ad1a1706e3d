// A stand-in for the branch server, for tests and for trying the program by
// hand: it answers the health check, the search question on UDP and serves a
// small point-of-sale page. It runs until it is ended from outside.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "base/formato.h"
#include "base/json.h"
#include "opciones.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "servicio/http_servidor.h"
#include "sucursal/busqueda.h"
#include "sucursal/salud.h"

using namespace pdv;

namespace {

struct SaludSimulada {
    std::string aplicacion, nodo, sucursal, revision, base;
    template <class V>
    void campos(V& v) {
        v("aplicacion", aplicacion);
        v("nodo", nodo);
        v("sucursal", sucursal);
        v("revision", revision);
        v("base_de_datos", base);
    }
};

std::string html(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '&': r += "&amp;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#39;"; break;
            default: r += c;
        }
    }
    return r;
}

std::string pagina(const SaludSimulada& s, const std::string& guion) {
    std::string lugar = s.sucursal.empty() ? s.nodo : s.sucursal;
    return "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>Punto de venta · " + html(lugar) +
           "</title></head>\n<body>\n<h1>Punto de venta</h1>\n<p id=\"sucursal\">Sucursal " + html(s.sucursal) +
           ", nodo " + html(s.nodo) + ", revisión " + html(s.revision) +
           "</p>\n<p id=\"nativo\"></p>\n<script>\n"
           "document.getElementById('nativo').textContent =\n"
           "  window.posNativo ? 'La caja ofrece posNativo.' : 'Abierta en un navegador, sin posNativo.';\n"
           "</script>\n" +
           (guion.empty() ? std::string() : "<script>\n" + guion + "\n</script>\n") + "</body></html>\n";
}

// The answer to the question, good or bad as asked.
std::string respuestaDeBusqueda(const std::string& forma, std::int64_t puerto) {
    std::string p = std::to_string(puerto);
    if (forma == "puerto-cero") return R"({"programa":"punto-de-venta","puerto":0})";
    if (forma == "puerto-texto") return R"({"programa":"punto-de-venta","puerto":")" + p + "\"}";
    if (forma == "otro-programa") return R"({"programa":"Punto-de-venta","puerto":)" + p + "}";
    if (forma == "texto-extra") return R"({"programa":"punto-de-venta","puerto":)" + p + "} y algo más";
    return R"({"programa":"punto-de-venta","puerto":)" + p + "}";
}

}  // namespace

int main(int argc, char** argv) {
    prepararProceso();
    std::string host = "127.0.0.1", hostBusqueda = "0.0.0.0", forma = "normal", cuerpo, rutaGuion, redirigir;
    std::int64_t puerto = 0, puertoBusqueda = puertoDeBusqueda, anunciado = 0, estado = 200, retraso = 0;
    SaludSimulada s{nombreDeLaAplicacion, "nodo-1", "Sucursal de prueba", "r1", "lista"};

    Opciones o("simulador-sucursal");
    o.texto("host", &host, "dirección donde escucha la web (por omisión, 127.0.0.1)");
    o.entero("puerto", &puerto, "puerto de la web (por omisión, 0: uno libre; se escribe al empezar)");
    o.texto("aplicacion", &s.aplicacion, "nombre de la aplicación que contesta /salud (por omisión, Punto de venta)");
    o.texto("sucursal", &s.sucursal, "sucursal que contesta /salud");
    o.texto("nodo", &s.nodo, "nodo que contesta /salud");
    o.texto("revision", &s.revision, "revisión que contesta /salud");
    o.texto("base-de-datos", &s.base, "estado de la base de datos que contesta /salud");
    o.entero("estado", &estado, "código HTTP de /salud (por omisión, 200; 503 si la base no está lista)");
    o.texto("cuerpo", &cuerpo, "cuerpo de /salud tal cual, en vez del JSON armado con lo anterior");
    o.entero("busqueda", &puertoBusqueda, "puerto UDP donde contesta la búsqueda (por omisión, 17778; 0: no contesta)");
    o.texto("host-busqueda", &hostBusqueda, "dirección donde escucha la búsqueda (por omisión, 0.0.0.0: todas)");
    o.entero("anunciar", &anunciado, "puerto web que dice la respuesta de la búsqueda (por omisión, el de la web)");
    o.texto("respuesta", &forma,
            "forma de la respuesta de la búsqueda: normal, puerto-cero, puerto-texto, otro-programa, texto-extra");
    o.entero("retraso", &retraso, "milisegundos de espera antes de contestar la búsqueda");
    o.texto("redirigir", &redirigir, "dirección adonde GET /redirigir manda con un 302 (por omisión, /)");
    o.texto("guion", &rutaGuion,
            "archivo de JavaScript que la página corre al final (para probar posNativo); lo que la página "
            "manda a POST /informe se escribe en la salida como «Informe: ...»");
    if (auto fin = o.analizar(argumentosDelPrograma(argc, argv))) return *fin;
    if (forma != "normal" && forma != "puerto-cero" && forma != "puerto-texto" && forma != "otro-programa" &&
        forma != "texto-extra") {
        escribirError(fmt("--respuesta no conoce la forma %q\n%s", forma, o.uso()));
        return 2;
    }

    std::string guion;
    if (!rutaGuion.empty()) {
        auto g = leerArchivo(rutaGuion);
        if (!g) {
            escribirError(fmt("No se pudo leer %s: %v\n", rutaGuion, g.error()));
            return 2;
        }
        guion = *g;
    }

    Enrutador rutas;
    rutas.agregar("GET", "/salud", [&](Peticion&, Respuesta& r) {
        r.estado = static_cast<int>(estado);
        r.poner("Content-Type", "application/json; charset=utf-8");
        r.poner("Cache-Control", "no-store");
        r.cuerpo = cuerpo.empty() ? json::escribir(s) + "\n" : cuerpo;
    });
    rutas.agregar("GET", "/", [&](Peticion&, Respuesta& r) {
        r.poner("Content-Type", "text/html; charset=utf-8");
        r.cuerpo = pagina(s, guion);
    });
    rutas.agregar("GET", "/redirigir", [&](Peticion&, Respuesta& r) {
        r.estado = 302;
        r.poner("Location", redirigir.empty() ? "/" : redirigir);
    });
    rutas.agregar("POST", "/informe", [&](Peticion& p, Respuesta& r) {
        auto c = p.leerCuerpo(65536);
        escribirSalida("Informe: " + (c ? *c : c.error().texto()) + "\n");
        r.estado = 204;
    });
    auto web = ServidorHttp::escuchar(host, puerto, rutas.comoManejador());
    if (!web) {
        escribirError(fmt("No se pudo escuchar en %s:%d: %v\n", host, puerto, web.error()));
        return 1;
    }
    std::int64_t puertoWeb = (*web)->puerto();
    if (anunciado == 0) anunciado = puertoWeb;

    namespace asio = boost::asio;
    using asio::ip::udp;
    asio::io_context io;
    udp::socket udp(io);
    std::thread contestador;
    if (puertoBusqueda != 0) {
        boost::system::error_code ec;
        auto ip = asio::ip::make_address_v4(hostBusqueda, ec);
        if (!ec) udp.open(udp::v4(), ec);
        if (!ec) udp.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) udp.bind(udp::endpoint(ip, static_cast<unsigned short>(puertoBusqueda)), ec);
        if (ec) {
            escribirError(fmt("No se pudo escuchar la búsqueda en %s:%d: %s\n", hostBusqueda, puertoBusqueda,
                              ec.message()));
            return 1;
        }
        contestador = std::thread([&] {
            std::array<char, 1500> buf{};
            udp::endpoint de;
            std::string respuesta = respuestaDeBusqueda(forma, anunciado);
            for (;;) {
                boost::system::error_code e;
                std::size_t n = udp.receive_from(asio::buffer(buf), de, 0, e);
                if (e) continue;
                if (std::string_view(buf.data(), n) != preguntaDeBusqueda) continue;
                escribirSalida(fmt("Pregunta de %s:%d\n", de.address().to_string(), de.port()));
                if (retraso > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retraso));
                udp.send_to(asio::buffer(respuesta), de, 0, e);
            }
        });
    }

    std::string linea = fmt("Simulador de la sucursal en http://%s:%d", host, puertoWeb);
    if (puertoBusqueda != 0) linea += fmt(" (búsqueda en UDP %s:%d)", hostBusqueda, puertoBusqueda);
    escribirSalida(linea + "\n");
    (*web)->atender();
    if (contestador.joinable()) contestador.detach();
    return 0;
}
