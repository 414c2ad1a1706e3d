// Ticket ids through the real print service: its replies, a restart, a crash
// in the middle of a delivery, and a record that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "ayuda.h"
#include "base/base64.h"
#include "escucha_llena_linux.h"
#include "proceso_linux.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using prueba::Proceso;

namespace {

std::string cuerpo(const std::string& impresora, const std::string& datos, const std::string& id) {
    std::string c = "{\"impresora\":\"" + impresora + "\",\"datos\":\"" + datos + "\"";
    if (!id.empty()) c += ",\"id\":" + id;
    return c + "}";
}

// corvel with its configuration and record in a folder of the test, a test
// folder printer «Archivo de prueba» and a network printer «Lenta» whose
// connections hang (or the given one).
struct Corvel {
    prueba::CarpetaTemporal carpeta;
    int puerto = prueba::puertoLibre();
    std::unique_ptr<Proceso> proceso;
    int arranques = 0;

    explicit Corvel(int puertoDeRed = prueba::puertoLibre()) {
        prueba::escribir(carpeta / "corvel.json",
                         "{\"puerto\": " + std::to_string(puerto) +
                             ", \"impresoras_de_red\": [{\"nombre\": \"Lenta\", \"direccion\": \"127.0.0.1:" +
                             std::to_string(puertoDeRed) + "\"}], \"carpeta_de_prueba\": \"" + carpeta / "tickets" +
                             "\"}");
    }
    void arrancar() {
        ++arranques;
        std::string n = std::to_string(arranques);
        proceso = std::make_unique<Proceso>(PDV_CORVEL, std::vector<std::string>{"--config", carpeta / "corvel.json"},
                                            carpeta / ("salida" + n), carpeta / ("error" + n));
        ASSERT_TRUE(proceso->esperarPuerto(puerto)) << proceso->error();
    }
    prueba::RespuestaHttp imprimir(const std::string& c) const {
        return prueba::pedir(puerto, "POST", "/imprimir", {{"Content-Type", "application/json"}}, c);
    }
    std::size_t tickets() const {
        return fs::exists(carpeta / "tickets") ? prueba::archivosEn(carpeta / "tickets").size() : 0;
    }
    std::string registro() const { return carpeta / "registro-de-tickets"; }
};

std::string leer(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const std::string prueba1 = "Ticket 1\n\x1dV\x00";
const std::string impreso = R"({"ok":true})" "\n";
const std::string repetido = R"({"ok":true,"repetido":true})" "\n";

}  // namespace

// Every reply a page can meet, in order on one service, then after a restart.
TEST(TicketsConId, RespuestasDelServicio) {
    Corvel c;
    c.arrancar();
    const std::string a = pdv::aBase64("A"), b = pdv::aBase64("B");
    const std::string archivo = "Archivo de prueba";
    const std::string uuid = "\"123e4567-e89b-12d3-a456-426614174000\"";
    struct Caso {
        std::string nombre, impresora, datos, id;
        int estado;
        std::string cuerpo;
        std::size_t tickets;  // in the test folder afterwards
    } casos[] = {
        {"primera vez", archivo, a, "\"t-1\"", 200, impreso, 1},
        {"repetido", archivo, a, "\"t-1\"", 200, repetido, 1},
        // "QR==" is "A" too: the bytes decide, not their text.
        {"otro Base64, mismos bytes", archivo, "QR==", "\"t-1\"", 200, repetido, 1},
        {"Base64 partido en líneas", archivo, "QQ\\r\\n==", "\"t-1\"", 200, repetido, 1},
        {"otros bytes", archivo, b, "\"t-1\"", 409, R"({"mensaje":"El id «t-1» ya se usó para otro ticket."})" "\n", 1},
        {"otra impresora", "Lenta", a, "\"t-1\"", 409,
         R"({"mensaje":"El id «t-1» ya se usó para otro ticket."})" "\n", 1},
        {"un UUID", archivo, b, uuid, 200, impreso, 2},
        {"128 caracteres", archivo, b, "\"" + std::string(128, 'x') + "\"", 200, impreso, 3},
        {"todos los signos", archivo, b, "\"A.b_c:d-9\"", 200, impreso, 4},
        {"sin id, como antes", archivo, a, "", 200, impreso, 5},
        {"sin id, otra vez", archivo, a, "", 200, impreso, 6},
        {"id null es sin id", archivo, a, "null", 200, impreso, 7},
        // A failed delivery is tried again on a retry.
        {"falla", "Lenta", b, "\"f-1\"", 502, "", 7},
        {"falla otra vez", "Lenta", b, "\"f-1\"", 502, "", 7},
    };
    for (const auto& k : casos) {
        auto r = c.imprimir(cuerpo(k.impresora, k.datos, k.id));
        EXPECT_EQ(r.estado, k.estado) << k.nombre << ": " << r.cuerpo;
        if (!k.cuerpo.empty()) {
            EXPECT_EQ(r.cuerpo, k.cuerpo) << k.nombre;
        }
        EXPECT_EQ(c.tickets(), k.tickets) << k.nombre;
    }

    const std::string noSirve = R"({"mensaje":"El id del ticket no sirve."})" "\n";
    const std::vector<std::string> malos = {"\"\"",     "\"" + std::string(129, 'x') + "\"", "\"a b\"", "\"ñ\"",
                                            "\"a/b\"",  "\"a\\u0000\"", "5", "true", "{}", "[\"a\"]"};
    for (const auto& id : malos) {
        auto r = c.imprimir(cuerpo(archivo, a, id));
        EXPECT_EQ(r.estado, 400) << id;
        EXPECT_EQ(r.cuerpo, noSirve) << id;
    }
    EXPECT_EQ(c.tickets(), 7u);

    // After a restart the record still knows what was printed.
    c.proceso->detener();
    c.arrancar();
    EXPECT_EQ(c.imprimir(cuerpo(archivo, a, "\"t-1\"")).cuerpo, repetido);
    EXPECT_EQ(c.imprimir(cuerpo(archivo, b, uuid)).cuerpo, repetido);
    EXPECT_EQ(c.imprimir(cuerpo(archivo, a, "\"t-1\"")).cuerpo, repetido);
    EXPECT_EQ(c.tickets(), 7u);
}

// Ten requests with one id at once: one ticket, every reply a success.
TEST(TicketsConId, DiezALaVez) {
    Corvel c;
    c.arrancar();
    std::vector<std::future<prueba::RespuestaHttp>> pedidos;
    for (int i = 0; i < 10; ++i)
        pedidos.push_back(std::async(std::launch::async, [&] {
            return c.imprimir(cuerpo("Archivo de prueba", pdv::aBase64(prueba1), "\"mismo\""));
        }));
    int primeras = 0, repetidas = 0;
    for (auto& p : pedidos) {
        ASSERT_EQ(p.wait_for(30s), std::future_status::ready);
        auto r = p.get();
        EXPECT_EQ(r.estado, 200) << r.cuerpo;
        primeras += r.cuerpo == impreso;
        repetidas += r.cuerpo == repetido;
    }
    EXPECT_EQ(primeras, 1);
    EXPECT_EQ(repetidas, 9);
    EXPECT_EQ(c.tickets(), 1u);
}

// Killed while the ticket was on its way: after the restart nobody can say
// whether it printed, so it is not printed again, and the reply says so.
TEST(TicketsConId, MatadoAMitadDeLaEntregaQuedaIncierto) {
    prueba::EscuchaLlena impresora;  // connections hang as the delivery starts
    Corvel c(impresora.puerto());
    c.arrancar();
    const std::string pedido = cuerpo("Lenta", pdv::aBase64(prueba1), "\"k-1\"");
    auto enCamino = std::async(std::launch::async, [&] { return c.imprimir(pedido); });
    auto fin = std::chrono::steady_clock::now() + 10s;
    while (leer(c.registro()).find(" k-1 ") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), fin) << "el ticket nunca quedó anotado";
        std::this_thread::sleep_for(5ms);
    }
    c.proceso->matar();
    ASSERT_EQ(enCamino.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(enCamino.get().estado, 0);  // no reply: the process is gone

    c.arrancar();
    auto r = c.imprimir(pedido);
    EXPECT_EQ(r.estado, 409);
    EXPECT_EQ(r.cuerpo,
              R"({"mensaje":"No se sabe si el ticket «k-1» se imprimió: revisa la impresora y, si falta, mándalo con otro id.","incierto":true})"
              "\n");
    EXPECT_EQ(c.imprimir(cuerpo("Lenta", pdv::aBase64("otro"), "\"k-1\"")).estado, 409);
}

// A record that cannot be written: a ticket with an id is not printed and the
// reply says why; one without an id prints as always.
TEST(TicketsConId, RegistroQueNoSePuedeEscribir) {
    Corvel c;
    fs::create_directory(c.registro());  // root writes anywhere, but not a file over a folder
    c.arrancar();
    auto r = c.imprimir(cuerpo("Archivo de prueba", pdv::aBase64(prueba1), "\"n-1\""));
    EXPECT_EQ(r.estado, 503);
    EXPECT_NE(r.cuerpo.find("No se imprimió: no se pudo anotar el ticket en el registro de tickets ("), std::string::npos)
        << r.cuerpo;
    EXPECT_NE(r.cuerpo.find("registro-de-tickets"), std::string::npos) << r.cuerpo;
    EXPECT_EQ(c.tickets(), 0u);
    EXPECT_EQ(c.imprimir(cuerpo("Archivo de prueba", pdv::aBase64(prueba1), "")).cuerpo, impreso);
    EXPECT_EQ(c.tickets(), 1u);
    EXPECT_NE(c.proceso->error().find("registro de tickets"), std::string::npos) << c.proceso->error();
}
