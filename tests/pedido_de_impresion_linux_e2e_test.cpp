// Print requests at the edges, as a page sends them to the real corvel on
// loopback: a test folder that cannot be inspected, odd Base64, text that is
// not Unicode and ignored members that are merely JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "ayuda.h"
#include "base/base64.h"
#include "proceso_linux.h"

namespace fs = std::filesystem;
using prueba::Proceso;

namespace {

const char* origen = "http://127.0.0.1:5180";

prueba::RespuestaHttp imprimir(int puerto, const std::string& cuerpo) {
    return prueba::pedir(puerto, "POST", "/imprimir", {{"Content-Type", "application/json"}, {"Origin", origen}},
                         cuerpo);
}

std::string pedido(const std::string& impresora, const std::string& datosEnBase64, const std::string& resto = "") {
    return "{\"impresora\":\"" + impresora + "\",\"datos\":\"" + datosEnBase64 + "\"" + resto + "}";
}

struct Servicio {
    prueba::CarpetaTemporal carpeta;
    int puerto = prueba::puertoLibre();
    std::unique_ptr<Proceso> proceso;
    explicit Servicio(const std::string& prueba) {
        prueba::escribir(carpeta / "corvel.json", "{}");
        proceso = std::make_unique<Proceso>(
            PDV_CORVEL,
            std::vector<std::string>{"--config", carpeta / "corvel.json", "--puerto", std::to_string(puerto),
                                     "--prueba", prueba},
            carpeta / "salida", carpeta / "error");
    }
};

// A test folder that cannot be inspected answers 502 with the reason, and the
// service goes on serving.
TEST(PedidoDeImpresion, CarpetaDePruebaQueNoSePuedeRevisarEs502) {
    prueba::CarpetaTemporal d;
    fs::create_directory_symlink(d / "lazo2", d / "lazo1");
    fs::create_directory_symlink(d / "lazo1", d / "lazo2");
    struct Caso {
        std::string carpeta;
        const char* motivo;
    } casos[] = {
        {d / "lazo1/sub", "hay un ciclo de enlaces simbólicos"},
        {d / (std::string(300, 'n') + "/sub"), "el nombre es demasiado largo"},
    };
    for (const auto& c : casos) {
        Servicio s(c.carpeta);
        ASSERT_TRUE(s.proceso->esperarPuerto(s.puerto)) << s.proceso->error();
        for (int i = 0; i < 2; ++i) {
            auto r = imprimir(s.puerto, pedido("Archivo de prueba", pdv::aBase64("hola")));
            EXPECT_EQ(r.estado, 502) << c.motivo;
            EXPECT_NE(r.cuerpo.find(c.motivo), std::string::npos) << r.cuerpo;
        }
        EXPECT_TRUE(s.proceso->vivo()) << s.proceso->error();
        EXPECT_EQ(prueba::pedir(s.puerto, "GET", "/").estado, 200);
    }
}

// What common encoders and odd pages send: accepted, or refused clearly.
TEST(PedidoDeImpresion, BordesDeLaLectura) {
    prueba::CarpetaTemporal d;
    std::string tickets = d / "tickets";
    Servicio s(tickets);
    ASSERT_TRUE(s.proceso->esperarPuerto(s.puerto)) << s.proceso->error();
    struct Caso {
        const char* que;
        std::string cuerpo;
        int estado;
        std::string enLaRespuesta;
    } casos[] = {
        {"bits de relleno distintos de cero", pedido("Archivo de prueba", "QR=="), 200, ""},
        {"otro relleno", pedido("Archivo de prueba", "aR=="), 200, ""},
        {"un número enorme en un miembro ignorado", pedido("Archivo de prueba", "QQ==", ",\"copias\":1e999999"), 200,
         ""},
        {"un \\ud800 suelto en el nombre", pedido("Caja\\ud800", "QQ=="), 404, "La impresora «Caja\xEF\xBF\xBD»"},
        {"bytes que no son UTF-8 en el nombre", pedido("Se\xF1" "al", "QQ=="), 404, "La impresora «Se\xEF\xBF\xBD" "al»"},
    };
    for (const auto& c : casos) {
        auto r = imprimir(s.puerto, c.cuerpo);
        EXPECT_EQ(r.estado, c.estado) << c.que << ": " << r.cuerpo;
        EXPECT_NE(r.cuerpo.find(c.enLaRespuesta), std::string::npos) << c.que << ": " << r.cuerpo;
    }
    std::multiset<std::string> guardados;
    for (const auto& a : prueba::archivosEn(tickets)) guardados.insert(prueba::leer(tickets + "/" + a));
    EXPECT_EQ(guardados, (std::multiset<std::string>{"A", "i", "A"}));
}

}  // namespace
