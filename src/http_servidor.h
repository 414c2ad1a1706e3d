// A small HTTP/1.1 server: keep-alive, routing by method and exact path,
// request bodies read only when a handler asks. Idle connections and
// requests without a body wait and are answered in a few event loops; a
// connection moves to a thread of its own at its first request with a body,
// so a handler that waits (for the print lock, say) holds up nobody else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace pdv {

class Peticion {
public:
    virtual ~Peticion() = default;
    [[nodiscard]] virtual const std::string& metodo() const = 0;
    // The path, without the query.
    [[nodiscard]] virtual const std::string& ruta() const = 0;
    // The first value of a header; empty when it is missing.
    [[nodiscard]] virtual std::string encabezado(std::string_view nombre) const = 0;
    [[nodiscard]] virtual bool tieneEncabezado(std::string_view nombre) const = 0;
    // Reads the whole body; fails when it is longer than the limit.
    [[nodiscard]] virtual Resultado<std::string> leerCuerpo(std::size_t limite) = 0;
};

struct Respuesta {
    int estado = 200;
    std::vector<std::pair<std::string, std::string>> encabezados;
    std::string cuerpo;
    // Sets a header, replacing an earlier value of the same name.
    void poner(std::string nombre, std::string valor);
    [[nodiscard]] std::string valor(std::string_view nombre) const;
};

using Manejador = std::function<void(Peticion&, Respuesta&)>;

// Routing by method and exact path. A GET route also answers HEAD. Unknown
// paths get a plain-text 404, known paths asked with another method a 405
// with an Allow header.
class Enrutador {
public:
    void agregar(const std::string& metodo, const std::string& ruta, Manejador m);
    void operator()(Peticion& p, Respuesta& r) const;
    [[nodiscard]] Manejador comoManejador() const;

private:
    std::map<std::string, std::map<std::string, Manejador>> rutas_;
};

class ServidorHttp {
public:
    // Opens the listener on host:puerto (puerto 0 picks a free one).
    [[nodiscard]] static Resultado<std::unique_ptr<ServidorHttp>> escuchar(const std::string& host, std::int64_t puerto,
                                                                          Manejador manejador,
                                                                          std::size_t maximoDeConexiones = 256);
    ~ServidorHttp();
    [[nodiscard]] int puerto() const;
    // Serves until detener(); returns at once after it.
    void atender();
    // Stops accepting and closes the open connections.
    void detener();

    struct Estado;  // opaque

private:
    explicit ServidorHttp(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
    std::shared_ptr<Estado> e_;
};

}  // namespace pdv
