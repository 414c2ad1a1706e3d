// The branch server's address as the cash register holds it: canonical
// addresses, origins, and the client files that remember the server.
#pragma once

#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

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

}  // namespace pdv
