// A receipt printer on TCP, for tests, technicians and demonstrations: it
// keeps what each connection sends, answers the ESC/POS real-time status
// query (DLE EOT 1, 2 and 4) from a state that can be changed while it runs,
// and can stop reading or cut a ticket short. It runs until it is ended from
// outside; commands come one per line on standard input.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/formato.h"
#include "base/texto.h"
#include "opciones.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"

using namespace pdv;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* ayudaDeOrdenes =
    "Una impresora de tickets de mentira en TCP, para pruebas, técnicos y demostraciones: guarda lo que\n"
    "recibe y contesta la consulta de estado ESC/POS con el estado que se le diga.\n"
    "Órdenes por la entrada estándar, una por línea, mientras corre:\n"
    "  lista | sin papel | poco papel | tapa abierta | fuera de línea | error | mudo\n"
    "      el estado con que contesta la consulta de estado (DLE EOT 1, 2 y 4); «mudo» no contesta\n"
    "  no leer | leer\n"
    "      deja de leer lo que llega (acepta la conexión y no lee nada) o vuelve a leer\n"
    "  cortar N | no cortar\n"
    "      cierra la conexión después de N bytes del ticket (sin contar las consultas), o ya no\n"
    "Cada conexión que manda algo queda en la carpeta como conexion-NNNNNN.bin con todos sus bytes\n"
    "(consultas incluidas) y la salida dice cuántos bytes fueron consultas y cuántos ticket.\n";

struct Estado {
    const char* nombre;
    std::array<unsigned char, 4> respuestas;  // to n = 1, 2, 3, 4
};

// Answers as the public ESC/POS reference gives them: 0x12 is the fixed
// part; n=1 0x08 offline; n=2 0x04 cover open, 0x20 paper end, 0x40 error;
// n=4 0x0C paper near end, 0x60 paper end.
constexpr std::array<Estado, 7> estados{{
    {"lista", {0x12, 0x12, 0x12, 0x12}},
    {"sin-papel", {0x1A, 0x32, 0x12, 0x72}},
    {"poco-papel", {0x12, 0x12, 0x12, 0x1E}},
    {"tapa-abierta", {0x1A, 0x16, 0x12, 0x12}},
    {"fuera-de-linea", {0x1A, 0x12, 0x12, 0x12}},
    {"error", {0x1A, 0x52, 0x12, 0x12}},
    {"mudo", {0, 0, 0, 0}},
}};

// "Sin papel", "sin_papel" and "sin-papel" are the same state.
std::string normalizar(std::string s) {
    s = minusculas(recortarEspacios(s));
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\xC3\xAD") == 0) {  // í
            r += 'i';
            ++i;
        } else if (s[i] == ' ' || s[i] == '_') {
            if (!r.empty() && r.back() != '-') r += '-';
        } else {
            r += s[i];
        }
    }
    return r;
}

const Estado* buscarEstado(const std::string& nombre) {
    std::string n = normalizar(nombre);
    for (const auto& e : estados)
        if (n == e.nombre) return &e;
    return nullptr;
}

struct Simulador {
    std::mutex m;  // guards estado, leer and cortarEn
    const Estado* estado = &estados[0];
    bool leer = true;
    std::int64_t cortarEn = -1;
    std::string carpeta;
    std::atomic<int> conexiones{0};

    void atender(tcp::socket s) {
        int numero = ++conexiones;
        std::string recibido;
        std::size_t consultas = 0;  // leading query bytes
        bool enConsultas = true;
        int dle = 0;  // bytes of a DLE EOT seen so far (0, 1 after DLE, 2 after EOT)
        std::array<char, 4096> buf{};
        for (;;) {
            bool leerAhora;
            std::int64_t cortar;
            {
                std::lock_guard<std::mutex> l(m);
                leerAhora = leer;
                cortar = cortarEn;
            }
            if (!leerAhora) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            boost::system::error_code ec;
            std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec || n == 0) break;
            std::string respuesta;
            bool cortada = false;
            for (std::size_t i = 0; i < n; ++i) {
                auto b = static_cast<unsigned char>(buf[i]);
                recibido += static_cast<char>(b);
                // A real printer answers the query wherever it comes.
                if (dle == 0 && b == 0x10) {
                    dle = 1;
                } else if (dle == 1 && b == 0x04) {
                    dle = 2;
                } else if (dle == 2 && b >= 1 && b <= 4) {
                    dle = 0;
                    std::lock_guard<std::mutex> l(m);
                    if (std::string_view(estado->nombre) != "mudo")
                        respuesta += static_cast<char>(estado->respuestas[b - 1]);
                    if (enConsultas) consultas = recibido.size();
                    continue;
                } else {
                    dle = b == 0x10 ? 1 : 0;
                }
                if (enConsultas && dle == 0) enConsultas = false;
                if (cortar >= 0 && !enConsultas &&
                    static_cast<std::int64_t>(recibido.size() - consultas) >= cortar) {
                    cortada = true;
                    break;
                }
            }
            if (!respuesta.empty()) asio::write(s, asio::buffer(respuesta), ec);
            if (cortada) break;
        }
        boost::system::error_code ignorado;
        s.close(ignorado);
        if (recibido.empty()) return;
        // Whole or not at all, so a reader never sees half of it.
        auto guardado = escribirConNombreLibre(
            carpeta, [numero](int n) { return fmt("conexion-%06d%s.bin", numero, n > 1 ? fmt("-%d", n) : ""); },
            recibido, 0644);
        Error e = guardado ? Error() : guardado.error();
        escribirSalida(fmt("Conexión %d: %d bytes de consultas y %d bytes de ticket%s\n", numero, consultas,
                           recibido.size() - consultas, e ? fmt(" (no se pudo guardar: %v)", e) : ""));
    }
};

}  // namespace

int main(int argc, char** argv) {
    prepararProceso();
    std::string host = "127.0.0.1", inicial = "lista", carpeta;
    std::int64_t puerto = 0, cortar = -1;
    bool noLeer = false;
    Opciones o("simulador-impresora");
    o.texto("host", &host, "dirección donde escucha (por omisión, 127.0.0.1)");
    o.entero("puerto", &puerto, "puerto TCP donde escucha (por omisión, 0: uno libre; se escribe al empezar)");
    o.texto("carpeta", &carpeta, "carpeta donde guarda lo que llega en cada conexión (obligatoria)");
    o.texto("estado", &inicial,
            "estado al empezar: lista, sin papel, poco papel, tapa abierta, fuera de línea, error o mudo");
    o.bandera("no-leer", &noLeer, "empieza sin leer lo que llega");
    o.entero("cortar", &cortar, "cierra cada conexión después de tantos bytes del ticket");
    if (auto fin = o.analizar(argumentosDelPrograma(argc, argv))) {
        if (*fin == 0) escribirSalida(std::string("\n") + ayudaDeOrdenes);
        return *fin;
    }
    Simulador sim;
    sim.estado = buscarEstado(inicial);
    if (!sim.estado) {
        escribirError(fmt("--estado no conoce el estado %q\n%s", inicial, o.uso()));
        return 2;
    }
    if (carpeta.empty()) {
        escribirError("Falta --carpeta: la carpeta donde guardar lo que llega.\n" + o.uso());
        return 2;
    }
    if (Error e = crearCarpetas(carpeta)) {
        escribirError(fmt("No se pudo crear la carpeta %s: %v\n", carpeta, e));
        return 1;
    }
    sim.carpeta = carpeta;
    sim.leer = !noLeer;
    sim.cortarEn = cortar;

    asio::io_context io;
    tcp::acceptor aceptador(io);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    tcp::endpoint punto(ip, static_cast<unsigned short>(puerto));
    if (!ec && (puerto < 0 || puerto > 65535)) ec = asio::error::invalid_argument;
    if (!ec) aceptador.open(punto.protocol(), ec);
    if (!ec) aceptador.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) aceptador.bind(punto, ec);
    if (!ec) aceptador.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        escribirError(fmt("No se pudo escuchar en %s:%d: %s\n", host, puerto, ec.message()));
        return 1;
    }
    escribirSalida(fmt("Simulador de impresora en %s:%d (estado: %s; lo recibido va a %s)\n", host,
                       aceptador.local_endpoint().port(), sim.estado->nombre, carpeta));

    std::thread aceptar([&] {
        for (;;) {
            boost::system::error_code e;
            tcp::socket s(io);
            aceptador.accept(s, e);
            if (e) continue;
            std::thread([&sim, s = std::move(s)]() mutable { sim.atender(std::move(s)); }).detach();
        }
    });

    std::string linea;
    while (std::getline(std::cin, linea)) {
        std::string orden = normalizar(linea);
        if (orden.empty()) continue;
        std::lock_guard<std::mutex> l(sim.m);
        if (const Estado* e = buscarEstado(orden)) {
            sim.estado = e;
        } else if (orden == "no-leer") {
            sim.leer = false;
        } else if (orden == "leer") {
            sim.leer = true;
        } else if (orden == "no-cortar") {
            sim.cortarEn = -1;
        } else if (orden.rfind("cortar-", 0) == 0 && leerEntero(orden.substr(7)).value_or(-1) >= 0) {
            sim.cortarEn = *leerEntero(orden.substr(7));
        } else {
            escribirError(fmt("Orden desconocida: %q\n%s", linea, ayudaDeOrdenes));
            continue;
        }
        escribirSalida(fmt("Hecho: %s\n", orden));
    }
    // Without standard input it goes on as it is.
    aceptar.join();
    return 0;
}
