// The window's connection flow: which own page is on screen while the
// branch server is checked or searched for, and when the window goes to it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/error.h"
#include "sucursal/salud.h"
#include "ventana/paginas.h"

namespace pdv {

// "Punto de venta", and " · " and the branch when the server names one.
[[nodiscard]] std::string tituloDeVentana(const Salud& salud);

// The address as a user would type it: without a leading "http://"
// ("https://" stays, it is not the default).
[[nodiscard]] std::string direccionParaEscribir(const std::string& servidor);

// What the connection flow does to the window. Any thread.
class PasosDeConexion {
public:
    virtual ~PasosDeConexion() = default;
    virtual void mostrar(const PaginaPropia& pagina) = 0;
    virtual void anotar(const std::string& linea) = 0;
    virtual void ponerTitulo(std::string titulo) = 0;
    virtual void cambiarServidor(std::string servidor) = 0;
    // The server becomes the current one and its page loads, on the UI thread.
    virtual void irAlServidor(const std::string& servidor) = 0;
};

// What the flow takes from the computer.
struct ParametrosDeConexion {
    std::chrono::milliseconds limiteDeSalud;
    std::string rutaClienteDelUsuario;  // where a chosen server is remembered
    std::function<std::vector<std::string>()> destinosDeBusqueda;
    int puertoDeBusqueda;
    std::chrono::milliseconds esperaDeBusqueda;
};

// Both run to their end on the calling worker task. With `adelantada`, the
// health check already started for this server is waited for instead of
// making a new one.
void conectar(PasosDeConexion& ventana, const ParametrosDeConexion& p, const std::string& servidor, bool recordar,
              std::shared_future<ConsultaDeSalud> adelantada = {});
void buscarYConectar(PasosDeConexion& ventana, const ParametrosDeConexion& p);

// "El servidor no contesta", with the address to correct and its buttons.
[[nodiscard]] PaginaPropia paginaSinServidor(const std::string& servidor, const Error& error);

}  // namespace pdv
