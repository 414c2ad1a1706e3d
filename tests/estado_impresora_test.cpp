// Reading a printer's status: the ESC/POS answers, CUPS reasons, the
// spooler's bits, and the refusals that carry the state.
#include "impresion/estado_impresora.h"

#include <gtest/gtest.h>

#include "impresion/spooler.h"

namespace {

using pdv::LecturaDeEstado;

TEST(EstadoEscPos, SoloCuentanLosBytesConLaFormaDeUnaRespuesta) {
    EXPECT_TRUE(pdv::esRespuestaDeEstado(0x12));
    EXPECT_TRUE(pdv::esRespuestaDeEstado(0x7E));  // every meaningful bit set
    for (unsigned char b : {0x00, 0x10, 0x02, 0x13, 0x92, 0xFF, 0x0A}) EXPECT_FALSE(pdv::esRespuestaDeEstado(b)) << +b;
}

TEST(EstadoEscPos, RespuestasDeLasTresConsultas) {
    struct {
        unsigned char impresora, causa, papel;
        LecturaDeEstado quiero;
    } casos[] = {
        {0x12, 0x12, 0x12, {"lista", false}},
        {0x12, 0x12, 0x1E, {"lista", true}},
        {0x1A, 0x32, 0x72, {"sin_papel", false}},
        {0x12, 0x12, 0x72, {"sin_papel", false}},        // the roll sensor alone
        {0x1A, 0x36, 0x72, {"tapa_abierta", false}},     // the cover wins over the paper
        {0x1A, 0x52, 0x1E, {"error", true}},
        {0x1A, 0x12, 0x12, {"fuera_de_linea", false}},
        {0x16, 0x12, 0x12, {"lista", false}},            // the drawer pin is not a fault
    };
    for (const auto& c : casos)
        EXPECT_EQ(pdv::decodificarEstado(c.impresora, c.causa, c.papel), c.quiero)
            << std::hex << +c.impresora << " " << +c.causa << " " << +c.papel;
}

TEST(EstadoCups, EstadoYRazonesDeLaCola) {
    struct {
        int estado;
        const char* razones;
        LecturaDeEstado quiero;
    } casos[] = {
        {3, "none", {"lista", false}},
        {4, "", {"lista", false}},
        {3, "media-empty-error", {"sin_papel", false}},
        {3, "media-needed", {"sin_papel", false}},
        {3, "door-open-report", {"tapa_abierta", false}},
        {3, "cover-open-warning,media-empty-error", {"tapa_abierta", false}},
        {3, "media-low-warning", {"lista", true}},
        {3, "offline-report", {"fuera_de_linea", false}},
        {5, "paused", {"fuera_de_linea", false}},
        {3, "toner-empty-error", {"error", false}},
        {5, "marker-supply-empty-error,media-low-report", {"error", true}},
        {3, "toner-low-warning", {"lista", false}},
    };
    for (const auto& c : casos) EXPECT_EQ(pdv::estadoDeCups(c.estado, c.razones), c.quiero) << c.razones;
}

TEST(EstadoSpooler, BitsDeEstadoYAtributos) {
    struct {
        pdv::Dword estado, atributos;
        const char* quiero;
    } casos[] = {
        {0, 0, "lista"},
        {0x400, 0, "lista"},  // printing
        {0x10, 0, "sin_papel"},
        {0x400000 | 0x10, 0, "tapa_abierta"},
        {0x2, 0, "error"},
        {0x8, 0, "error"},  // paper jam
        {0x80, 0, "fuera_de_linea"},
        {0x1, 0, "fuera_de_linea"},  // paused queue
        {0, 0x400, "fuera_de_linea"},  // work offline
    };
    for (const auto& c : casos) EXPECT_EQ(pdv::estadoDelSpooler(c.estado, c.atributos), c.quiero) << c.estado;
}

TEST(EstadoRechazo, ElTextoNombraLaImpresoraYElErrorDiceElEstado) {
    struct {
        const char* estado;
        const char* texto;
    } casos[] = {
        {"sin_papel", "la impresora «Cocina» no tiene papel."},
        {"tapa_abierta", "la impresora «Cocina» tiene la tapa abierta."},
        {"error", "la impresora «Cocina» tiene un error."},
        {"fuera_de_linea", "la impresora «Cocina» está fuera de línea."},
    };
    for (const auto& c : casos) {
        EXPECT_TRUE(pdv::impideImprimir(c.estado));
        pdv::Error e = pdv::errorDeEstado(c.estado, "Cocina");
        EXPECT_EQ(e.texto(), c.texto);
        EXPECT_EQ(pdv::estadoDelError(e), c.estado);
    }
    for (const char* e : {"lista", "desconocido", "no_responde"}) {
        EXPECT_FALSE(pdv::impideImprimir(e));
        EXPECT_FALSE(pdv::errorDeEstado(e, "Cocina"));
    }
    EXPECT_EQ(pdv::estadoDelError(pdv::Error::nuevo("no tiene papel")), "");
}

}  // namespace
