#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "impresion/config.h"
#include "servicio/servidor.h"

using namespace pdv;

namespace {
struct Anidado {
    std::string nombre;
    template <class V>
    void campos(V& v) {
        v("nombre", nombre);
    }
};
struct Registro {
    std::string texto = "previo";
    std::int32_t numero = 7;
    std::int64_t grande = 0;
    bool bandera = false;
    std::vector<std::string> lista{"a", "b"};
    std::vector<Anidado> anidados;
    template <class V>
    void campos(V& v) {
        v("texto", texto);
        v("numero", numero);
        v("grande", grande);
        v("bandera", bandera);
        v("lista", lista);
        v("anidados", anidados);
    }
};
}  // namespace

TEST(JsonLectura, ReglasQueSeCumplen) {
    struct Caso {
        const char* entrada;
        std::string texto;
        std::int32_t numero;
        std::vector<std::string> lista;
    } casos[] = {
        {"{}", "previo", 7, {"a", "b"}},
        {"  {\"TEXTO\": \"x\", \"Numero\": 3}  \n", "x", 3, {"a", "b"}},
        {"{\"texto\": \"uno\", \"texto\": \"dos\"}", "dos", 7, {"a", "b"}},
        {"{\"texto\": \"uno\", \"TEXTO\": \"dos\"}", "dos", 7, {"a", "b"}},
        {"{\"texto\": null, \"numero\": null, \"lista\": null}", "previo", 7, {}},
        {"{\"lista\": [\"z\"]}", "previo", 7, {"z"}},
        {"{\"desconocida\": [1, {\"x\": 2}], \"numero\": -2147483648}", "previo", -2147483648, {"a", "b"}},
        {"null", "previo", 7, {"a", "b"}},
        {"{\"texto\": \"\\u003c\\u00f1\"}", "<ñ", 7, {"a", "b"}},
        // Text that is not Unicode becomes U+FFFD instead of failing.
        {"{\"texto\": \"a\\ud800b\"}", "a\uFFFDb", 7, {"a", "b"}},
        {"{\"texto\": \"\\udc00\"}", "\uFFFD", 7, {"a", "b"}},
        {"{\"texto\": \"\\ud800\\u0041\"}", "\uFFFDA", 7, {"a", "b"}},
        {"{\"texto\": \"\\ud83d\\ude00\"}", "\U0001F600", 7, {"a", "b"}},
        {"{\"texto\": \"Se\xF1" "al \xC3\x28 \xED\xA0\x80\"}", "Se\uFFFDal \uFFFD( \uFFFD\uFFFD\uFFFD", 7, {"a", "b"}},
        // An ignored member only needs to be JSON.
        {"{\"otra\": 1e999999, \"nada\": -1e-999999, \"numero\": 4}", "previo", 4, {"a", "b"}},
        {"{\"otra\": [123456789012345678901234567890, 0.5E+3, -0], \"texto\": \"\\/\\b\\f\\n\\r\\t\"}",
         "/\b\f\n\r\t", 7, {"a", "b"}},
    };
    for (const auto& c : casos) {
        Registro r;
        Error e = json::leer(c.entrada, r);
        EXPECT_FALSE(e) << c.entrada << ": " << e.texto();
        EXPECT_EQ(r.texto, c.texto) << c.entrada;
        EXPECT_EQ(r.numero, c.numero) << c.entrada;
        EXPECT_EQ(r.lista, c.lista) << c.entrada;
    }
}

TEST(JsonLectura, Errores) {
    const char* casos[] = {
        "",                                  // no value
        "   \n",                             // only white space
        "{\"numero\": \"3\"}",               // text for an integer
        "{\"numero\": 1.5}",                 // fraction
        "{\"numero\": 1.0}",                 // a fraction even when whole
        "{\"numero\": 1e2}",                 // exponent form
        "{\"numero\": 2147483648}",          // out of range for 32 bits
        "{\"grande\": 9223372036854775808}", // out of range for 64 bits
        "{\"texto\": 5}",                    // number for a text
        "{\"bandera\": \"true\"}",           // text for a flag
        "{\"lista\": \"a\"}",                // text for a list
        "{\"lista\": [1]}",                  // wrong element type
        "{\"anidados\": [\"x\"]}",           // text for a record
        "[]",                                // a list for a record
        "{} {}",                             // two values
        "{}x",                               // trailing text
        "{\"texto\": \"a\"",                 // cut short
        "{'texto': 'a'}",                    // not JSON
        "{\"numero\": 1e999999}",           // too large for any field
        "{\"grande\": 123456789012345678901234567890}",
        "{\"texto\": \"a\tb\"}",              // control character in a string
        "{\"texto\": \"\\x\"}",              // unknown escape
        "{\"texto\": \"\\u12\"}",            // short escape
        "{\"otra\": 01}",                    // leading zero
        "{\"otra\": 1.}",                    // no digits after the point
        "{\"otra\": .5}",
        "{\"otra\": -}",
        "{\"otra\": 1e}",
        "{\"otra\": +1}",
        "{\"otra\": [1,]}",                  // trailing comma
        "{\"otra\": 1,}",
        "{\"otra\": tru}",
        "{\"otra\": NaN}",
        "{\"otra\" 1}",
        "{\"te\xF1to\": \"x\" \xF1}",        // a stray byte outside strings
    };
    for (const char* c : casos) {
        Registro r;
        EXPECT_TRUE(json::leer(c, r)) << c;
    }
}

TEST(JsonLectura, AnidamientoProfundoEsUnErrorNoUnFallo) {
    std::string profundo(100000, '[');
    Registro r;
    EXPECT_TRUE(json::leer(profundo, r));
    std::string cerrado = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(json::analizar(cerrado).error());
}

TEST(JsonLectura, SoloElPrimerValor) {
    Registro r;
    EXPECT_FALSE(json::leerPrimero("{\"texto\": \"x\"} basura <html>", r));
    EXPECT_EQ(r.texto, "x");
    EXPECT_TRUE(json::leerPrimero("", r));
    EXPECT_TRUE(json::leerPrimero("<html>", r));
}

TEST(JsonEscritura, CompactoYEscapado) {
    Registro r;
    r.texto = "<b>&\"\\\n\x01 ñ";
    r.lista = {};
    r.anidados = {{"x"}};
    EXPECT_EQ(json::escribir(r),
              "{\"texto\":\"\\u003cb\\u003e\\u0026\\\"\\\\\\n\\u0001 ñ\",\"numero\":7,\"grande\":0,"
              "\"bandera\":false,\"lista\":[],\"anidados\":[{\"nombre\":\"x\"}]}");
}

TEST(JsonEscritura, ArchivoConSangriaYSaltoFinal) {
    Registro r;
    r.lista = {"http://a"};
    EXPECT_EQ(json::escribirArchivo(r),
              "{\n"
              "  \"texto\": \"previo\",\n"
              "  \"numero\": 7,\n"
              "  \"grande\": 0,\n"
              "  \"bandera\": false,\n"
              "  \"lista\": [\n"
              "    \"http://a\"\n"
              "  ],\n"
              "  \"anidados\": []\n"
              "}\n");
}

TEST(JsonEscritura, IdaYVuelta) {
    Config c = configPorOmision();
    c.ImpresorasDeRed = {{"Cocina", "10.0.0.5:9100"}, {"Barra <1>", "[fe80::1]:9100"}};
    c.CarpetaDePrueba = "C:\\tickets";
    Config leida;
    ASSERT_FALSE(json::leer(json::escribirArchivo(c), leida));
    EXPECT_EQ(json::escribir(leida), json::escribir(c));
}

// The print path takes what common decoders take; the signed update channel
// only the one canonical text of each byte string.
TEST(Base64, LenienteYEstricto) {
    using O = std::optional<std::string>;
    struct Caso {
        const char* entrada;
        O leniente, estricto;
    } casos[] = {
        {"SG9sYQ==", "Hola", "Hola"},
        {"SG9s\r\nYQ==", "Hola", "Hola"},
        {"", "", ""},
        {"AP8=", std::string("\x00\xff", 2), std::string("\x00\xff", 2)},
        {"QR==", "A", std::nullopt},  // bits that padding drops are not zero
        {"aR==", "i", std::nullopt},
        {"SG9sYR==", "Hola", std::nullopt},
        {"AP9=", std::string("\x00\xff", 2), std::nullopt},
        {"SG9sYQ", std::nullopt, std::nullopt},    // unpadded
        {"SG9s_Q==", std::nullopt, std::nullopt},  // URL-safe alphabet
        {"SG9sYQ==SG9s", std::nullopt, std::nullopt},
        {"S===", std::nullopt, std::nullopt},
        {"SG 9sYQ==", std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(deBase64(c.entrada), c.leniente) << c.entrada;
        EXPECT_EQ(deBase64Estricto(c.entrada), c.estricto) << c.entrada;
    }
    std::string todo;
    for (int i = 0; i < 256; ++i) todo += static_cast<char>(i);
    for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(deBase64Estricto(aBase64(todo.substr(n))), todo.substr(n));
}
