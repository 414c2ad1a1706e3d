#include <gtest/gtest.h>

#include "base/formato.h"

using namespace pdv;

TEST(Formato, Plantillas) {
    Error causa = Error::nuevo("conexión rechazada");
    std::vector<std::string> lista{"http://a", "http://b"};
    std::vector<std::string> vacia;
    struct Caso {
        std::string obtenido, esperado;
    } casos[] = {
        {fmt("puerto %d", 17777), "puerto 17777"},
        {fmt("negativo %d", -5), "negativo -5"},
        {fmt("%s y %s", "uno", std::string("dos")), "uno y dos"},
        {fmt("Páginas autorizadas: %v", lista), "Páginas autorizadas: [http://a http://b]"},
        {fmt("%v", vacia), "[]"},
        {fmt("Impreso en %q", "Caja \"1\"\n"), "Impreso en \"Caja \\\"1\\\"\\n\""},
        {fmt("%q", "ñandú"), "\"ñandú\""},
        {fmt("%q", std::string("\x01\xff", 2)), "\"\\x01\\xff\""},
        {fmt("falló: %v", causa), "falló: conexión rechazada"},
        {fmt("100%% listo"), "100% listo"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.obtenido, c.esperado);
}

TEST(Formato, ErrorEnvueltoConservaLaCausa) {
    Error adentro = Error::nuevo("contestó 404 Not Found");
    Error e = errorf("no se pudo preguntar por versiones nuevas: %w", adentro);
    EXPECT_EQ(e.texto(), "no se pudo preguntar por versiones nuevas: contestó 404 Not Found");
    EXPECT_TRUE(e.es(adentro));
    EXPECT_EQ(e.causa(), adentro);

    Error dos = errorf("no se pudo bajar la versión %s: %w", "0.4", adentro);
    EXPECT_EQ(dos.texto(), "no se pudo bajar la versión 0.4: contestó 404 Not Found");
    EXPECT_TRUE(dos.es(adentro));

    Error envuelto = errorf("afuera: %w", adentro);
    EXPECT_EQ(envuelto.texto(), "afuera: contestó 404 Not Found");
    EXPECT_TRUE(envuelto.es(adentro));
}

TEST(Formato, IdentidadNoTexto) {
    Error a = Error::nuevo("esa impresora no está en esta computadora");
    Error b = Error::nuevo("esa impresora no está en esta computadora");
    EXPECT_FALSE(a.es(b));
    EXPECT_TRUE(a.es(a));
    EXPECT_FALSE(Error());
}
