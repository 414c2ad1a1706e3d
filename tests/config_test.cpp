#include <gtest/gtest.h>

#include <filesystem>

#include "ayuda.h"
#include "impresion/config.h"
#include "plataforma/archivos.h"

using namespace pdv;

namespace {
const std::string archivoPorOmision = std::string("{\n  \"puerto\": 17777,\n  \"origenes\": [\n    \"") + origenNube() +
                                      "\",\n    \"" + origenNubeRespaldo() +
                                      "\",\n    \"http://localhost:5180\",\n    \"http://127.0.0.1:5180\"\n  ],\n"
                                      "  \"impresoras_de_red\": [],\n  \"carpeta_de_prueba\": \"\"\n}\n";
}

TEST(Config, SinArchivoLoCreaConLosValoresPorOmision) {
    prueba::CarpetaTemporal d;
    std::string r = d / "corvel.json";
    auto c = cargarConfig(r);
    ASSERT_TRUE(c.ok()) << c.error().texto();
    EXPECT_TRUE(c->creada);
    EXPECT_EQ(prueba::leer(r), archivoPorOmision);
    EXPECT_EQ(c->config.Puerto, 17777);
    ASSERT_EQ(c->config.Origenes.size(), 4u);
    EXPECT_TRUE(c->config.ImpresorasDeRed.empty());

    auto segunda = cargarConfig(r);
    ASSERT_TRUE(segunda.ok());
    EXPECT_FALSE(segunda->creada);
    EXPECT_EQ(segunda->config.Origenes, c->config.Origenes);
    EXPECT_EQ(prueba::leer(r), archivoPorOmision);
#ifndef _WIN32
    auto permisos = std::filesystem::status(r).permissions();
    EXPECT_EQ(permisos & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
#endif
}

TEST(Config, CarpetaInexistenteUsaLosValoresSinCrearNada) {
    prueba::CarpetaTemporal d;
    auto c = cargarConfig(d / "no-existe/corvel.json");
    ASSERT_TRUE(c.ok());
    EXPECT_FALSE(c->creada);
    EXPECT_EQ(c->config.Puerto, 17777);
    EXPECT_FALSE(std::filesystem::exists(d / "no-existe"));
}

TEST(Config, Contenidos) {
    struct Caso {
        std::string contenido;
        bool ok;
        std::int32_t puerto;
        std::size_t origenes;
        std::string carpeta;
    } casos[] = {
        {"{}", true, 17777, 4, ""},
        {"{\"PUERTO\": 18000}", true, 18000, 4, ""},
        {"{\"puerto\": 0}", true, 17777, 4, ""},
        {"{\"puerto\": null, \"carpeta_de_prueba\": null}", true, 17777, 4, ""},
        {"{\"origenes\": []}", true, 17777, 0, ""},
        {"{\"origenes\": null}", true, 17777, 0, ""},
        {"{\"origenes\": [\"http://x\"], \"carpeta_de_prueba\": \"t\"}", true, 17777, 1, "t"},
        {"{\"puerto\": 70000}", true, 70000, 4, ""},  // shows up only when listening
        {"", false, 0, 0, ""},
        {"{\"puerto\": \"17777\"}", false, 0, 0, ""},
        {"{\"puerto\": 17777.5}", false, 0, 0, ""},
        {"{\"puerto\": 4294967296}", false, 0, 0, ""},
        {"{} x", false, 0, 0, ""},
        {"no es json", false, 0, 0, ""},
        {"\xEF\xBB\xBF{\"puerto\": 18001}", true, 18001, 4, ""},  // Notepad's byte order mark
        {"{\"carpeta_de_prueba\": \"Se\xC3\xB1" "al\"}", true, 17777, 4, "Se\xC3\xB1" "al"},
    };
    for (const auto& c : casos) {
        prueba::CarpetaTemporal d;
        prueba::escribir(d / "corvel.json", c.contenido);
        auto r = cargarConfig(d / "corvel.json");
        EXPECT_EQ(r.ok(), c.ok) << c.contenido;
        if (!r.ok() || !c.ok) continue;
        EXPECT_FALSE(r->creada);
        EXPECT_EQ(r->config.Puerto, c.puerto) << c.contenido;
        EXPECT_EQ(r->config.Origenes.size(), c.origenes) << c.contenido;
        EXPECT_EQ(r->config.CarpetaDePrueba, c.carpeta) << c.contenido;
    }
}

// A file saved in the ANSI code page says so, with the line and column of
// the first character that is not UTF-8.
TEST(Config, UnArchivoQueNoEsUtf8DiceDonde) {
    struct Caso {
        std::string contenido;
        const char* donde;
    } casos[] = {
        {"{\n  \"impresoras_de_red\": [\n    {\"nombre\": \"Cocina Se\xF1" "al\", \"direccion\": \"10.0.0.9:9100\"}\n  ]\n}\n",
         "línea 3, columna 26"},
        {"\xEF\xBB\xBF{\"carpeta_de_prueba\": \"\xC3\xB1\xE9\"}", "línea 1, columna 25"},
        {"\xFF\xFE{\x00}\x00", "línea 1, columna 1"},  // UTF-16 with its mark
    };
    for (const auto& c : casos) {
        prueba::CarpetaTemporal d;
        prueba::escribir(d / "corvel.json", c.contenido);
        auto r = cargarConfig(d / "corvel.json");
        ASSERT_FALSE(r.ok()) << c.contenido;
        EXPECT_EQ(r.error().texto(),
                  std::string("el archivo no está guardado como UTF-8 (hay un carácter que no se puede leer en la ") +
                      c.donde + "); ábrelo con el Bloc de notas y guárdalo con la codificación UTF-8");
    }
}

TEST(Config, UnaCarpetaEnLugarDelArchivoEsUnError) {
    prueba::CarpetaTemporal d;
    std::filesystem::create_directory(d / "corvel.json");
    auto r = cargarConfig(d / "corvel.json");
    EXPECT_FALSE(r.ok());
}
