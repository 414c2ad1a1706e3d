// The branch server seen from the cash register: canonical addresses, the
// client files that remember the server, the health check and the search on
// the local network.
#pragma once

#include <boost/url/url_view.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plataforma/interfaces.h"

namespace pdv {

// ---- Addresses ----

// Turns what a user typed or a file held into "scheme://host[:port]" with the
// scheme and host in lower case; only http and https are accepted.
[[nodiscard]] Resultado<std::string> normalizarServidor(std::string_view texto);

// True when both URLs parse, have a host, and agree on scheme, host and port.
[[nodiscard]] bool mismoOrigen(std::string_view a, std::string_view b);

// The written port, else "443" for https and "80" for anything else.
[[nodiscard]] std::string puertoDe(const boost::urls::url_view& url);

// ---- Client files ----

struct ConfigCliente {
    std::string Servidor;
    template <class V>
    void campos(V& v) {
        v("servidor", Servidor);
    }
};

// cliente.json in the user's folder (carpetaDelUsuario) and in the program's.
[[nodiscard]] std::string rutaClienteDelUsuario();
[[nodiscard]] std::string rutaClienteDelPrograma();

// The raw "servidor" text of a client file; empty when the file is missing,
// unreadable or not JSON.
[[nodiscard]] std::string leerConfigCliente(const std::string& ruta);

// The first of the two files whose address normalizes, in its normalized
// form; empty when neither does.
[[nodiscard]] std::string servidorGuardado(const std::string& rutaUsuario, const std::string& rutaPrograma);

// The same, also naming the file the address came from (empty with it).
struct ServidorRecordado {
    std::string direccion;
    std::string archivo;
};
[[nodiscard]] ServidorRecordado buscarServidorGuardado(const std::string& rutaUsuario,
                                                       const std::string& rutaPrograma);

// Writes the three-line client file, creating its folder first.
[[nodiscard]] Error guardarServidor(const std::string& ruta, const std::string& direccion);

// ---- Health check ----

struct Salud {
    std::string Aplicacion;
    std::string Nodo;
    std::string Sucursal;
    std::string Revision;
    std::string Base;
    template <class V>
    void campos(V& v) {
        v("aplicacion", Aplicacion);
        v("nodo", Nodo);
        v("sucursal", Sucursal);
        v("revision", Revision);
        v("base_de_datos", Base);
    }
};

inline constexpr const char* nombreDeLaAplicacion = "Punto de venta";

struct ConsultaDeSalud {
    Salud salud;         // as far as it was read
    Error error;         // none when the server is a ready point of sale
    bool contesto = false;  // an HTTP answer arrived
};

// One GET of "/salud" under a limit that covers the whole exchange.
[[nodiscard]] ConsultaDeSalud consultarSalud(const std::string& servidor, std::chrono::milliseconds limite);

// The verdict for an answer already received: its status and body.
[[nodiscard]] Error juzgarSalud(int estado, std::string_view cuerpo, Salud& salud);

// The system's reason of a transport failure, without URL or addresses; the
// whole text when the error holds no network-operation error.
[[nodiscard]] std::string recortarError(const Error& e);

// ---- Search on the local network ----

inline constexpr int puertoDeBusqueda = 17778;
inline constexpr std::string_view preguntaDeBusqueda = "punto-de-venta?";

struct RespuestaBusqueda {
    std::string Programa;
    std::int64_t Puerto = 0;
    template <class V>
    void campos(V& v) {
        v("programa", Programa);
        v("puerto", Puerto);
    }
};

// The server address announced by one answer datagram from `host`; empty
// when the datagram is not a usable answer.
[[nodiscard]] std::string candidatoDeRespuesta(std::string_view datagrama, const std::string& host);

// "255.255.255.255", then the directed broadcast of every IPv4 network of the
// interfaces that are up, not loopback and able to broadcast.
[[nodiscard]] std::vector<std::string> destinosDeBusqueda();
[[nodiscard]] std::vector<std::string> destinosDe(const std::vector<DireccionDeInterfaz>& direcciones);

// Sends the question once to each target, collects answers for `espera`,
// health-checks each server once and returns the healthy ones sorted as text.
[[nodiscard]] std::vector<std::string> buscarServidores(const std::vector<std::string>& destinos, int puerto,
                                                        std::chrono::milliseconds espera);

}  // namespace pdv
