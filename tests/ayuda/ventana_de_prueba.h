// The window's core on the stand-in host, with its folders in a temporary
// folder, no network search unless a test gives targets, and an exit that
// is only recorded. Also a branch server's health answer on loopback and a
// discovery answerer on 127.0.0.1.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anfitrion_de_prueba.h"
#include "ayuda.h"
#include "impresion/config.h"
#include "ventana/ventana.h"

namespace pdv {
class ServidorHttp;
}

namespace prueba {

// The parts of the tests: folders inside `carpeta`, no search targets, short
// waits, a recorded exit.
[[nodiscard]] pdv::EntornoDeVentana entornoDePrueba(const CarpetaTemporal& carpeta,
                                                    std::shared_ptr<AnfitrionDePrueba> anfitrion,
                                                    std::shared_ptr<std::vector<int>> salidas);

// A window record made directly (no start sequence), created on its host.
class VentanaDePrueba {
public:
    explicit VentanaDePrueba(pdv::Config cfg = {}, bool depurar = false);
    // Closes the window and waits for the tasks that still hold it.
    ~VentanaDePrueba();

    pdv::ventana* operator->() { return v_.get(); }
    pdv::ventana& operator*() { return *v_; }
    AnfitrionDePrueba& anfitrion() { return *anfitrion_; }
    [[nodiscard]] std::string registro() const;
    // Waits until the log holds `parte`.
    bool esperarRegistro(const std::string& parte, std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
    [[nodiscard]] std::string carpetaDelUsuario() const { return carpeta / "usuario"; }
    [[nodiscard]] std::vector<int> salidas() const { return *salidas_; }

    CarpetaTemporal carpeta;
    pdv::EntornoDeVentana entorno;

private:
    std::shared_ptr<AnfitrionDePrueba> anfitrion_;
    std::shared_ptr<std::vector<int>> salidas_;
    std::shared_ptr<pdv::ventana> v_;
};

// The log of a user folder.
[[nodiscard]] std::string registroEn(const std::string& carpetaDelUsuario);
bool esperarEnArchivo(const std::string& ruta, const std::string& parte,
                      std::chrono::milliseconds limite = std::chrono::seconds(20));

// A branch server on 127.0.0.1: "/salud" answers with the status and body set
// (changeable while it runs); every other path answers 200 with a page.
class SaludDePrueba {
public:
    explicit SaludDePrueba(
        int estado = 200,
        std::string cuerpo = R"({"aplicacion":"Punto de venta","sucursal":"Centro","revision":"r7"})");
    ~SaludDePrueba();
    void responder(int estado, std::string cuerpo);
    // How many health checks have been asked so far.
    [[nodiscard]] int consultas();
    [[nodiscard]] int puerto() const;
    [[nodiscard]] std::string direccion() const;

private:
    std::mutex mu_;
    int estado_;
    std::string cuerpo_;
    int consultas_ = 0;
    std::unique_ptr<pdv::ServidorHttp> s_;
    std::thread hilo_;
};

// Answers every discovery question on 127.0.0.1 with one datagram per given
// web port ({"programa":"punto-de-venta","puerto":N}).
class ContestadorDePrueba {
public:
    explicit ContestadorDePrueba(std::vector<int> puertosWeb);
    ~ContestadorDePrueba();
    [[nodiscard]] int puerto() const { return puerto_; }

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
    int puerto_ = 0;
};

}  // namespace prueba
