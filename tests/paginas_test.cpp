#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "ventana/paginas.h"
#include "ventana/puente_script.h"

using namespace pdv;

namespace {

// Values that try to leave the place they are put in.
const std::vector<std::string> valoresHostiles = {
    "",
    "192.168.1.10:8080",
    "a\"b",
    "a'b",
    "<b>negrita</b>",
    "</script><script>alert(1)</script>",
    "<!--",
    "-->",
    "]]>",
    "\\",
    "\\\"",
    "a\\u0022b",
    "línea\nsiguiente\r\ttab",
    "a\u2028b\u2029c",
    "&amp; &lt;",
    "${x}`y`",
    "ñandú €",
    "\x01\x1f\x7f",
    "javascript:alert(1)",
    "\");alert(1);//",
    "');alert(1);//",
};

std::size_t contar(const std::string& s, const std::string& que) {
    std::size_t n = 0;
    for (auto p = s.find(que); p != std::string::npos; p = s.find(que, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(Escapado, TextoYAtributo) {
    struct Caso {
        std::string entrada, texto, atributo;
    } casos[] = {
        {"", "", ""},
        {"Caja 1", "Caja 1", "Caja 1"},
        {"<b>&</b>", "&lt;b&gt;&amp;&lt;/b&gt;", "&lt;b&gt;&amp;&lt;/b&gt;"},
        {"a\"b'c", "a\"b'c", "a&quot;b&#39;c"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"</script>", "&lt;/script&gt;", "&lt;/script&gt;"},
        {"<!--", "&lt;!--", "&lt;!--"},
        {"ñ\u2028\n\\", "ñ\u2028\n\\", "ñ\u2028\n\\"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(escaparTexto(c.entrada), c.texto) << c.entrada;
        EXPECT_EQ(escaparAtributo(c.entrada), c.atributo) << c.entrada;
    }
    for (const auto& v : valoresHostiles) {
        EXPECT_EQ(escaparTexto(v).find_first_of("<>"), std::string::npos) << v;
        EXPECT_EQ(escaparAtributo(v).find_first_of("<>\"'"), std::string::npos) << v;
    }
}

TEST(Escapado, LiteralDeJavaScript) {
    struct Caso {
        std::string entrada, literal;
    } casos[] = {
        {"", "\"\""},
        {"192.168.1.10:8080", "\"192.168.1.10:8080\""},
        {"a\"b", "\"a\\u0022b\""},
        {"a'b", "\"a\\u0027b\""},
        {"\\", "\"\\\\\""},
        {"\\\"", "\"\\\\\\u0022\""},
        {"</script>", "\"\\u003C\\u002Fscript\\u003E\""},
        {"<!--", "\"\\u003C!--\""},
        {"a&b", "\"a\\u0026b\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001F\\u007F\""},
        {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
        {"`${x}`", "\"\\u0060${x}\\u0060\""},
        {"ñandú €", "\"ñandú €\""},
        // Bytes that only look like the start of U+2028 stay as they are.
        {"\xe2\x80", "\"\xe2\x80\""},
    };
    for (const auto& c : casos) EXPECT_EQ(literalJavaScript(c.entrada), c.literal) << c.entrada;
}

// The literal only uses escapes that JSON shares with JavaScript, so a JSON
// reader must give back exactly the original text; and nothing in it means
// anything to HTML.
TEST(Escapado, LiteralVuelveExactoYNoTieneMarcado) {
    for (const auto& v : valoresHostiles) {
        std::string lit = literalJavaScript(v);
        std::string leido;
        ASSERT_FALSE(json::leer(lit, leido)) << lit;
        EXPECT_EQ(leido, v);
        std::string adentro = lit.substr(1, lit.size() - 2);
        EXPECT_EQ(adentro.find_first_of("\"'<>&`\n\r"), std::string::npos) << lit;
        EXPECT_EQ(adentro.find("\u2028"), std::string::npos) << lit;
        EXPECT_EQ(adentro.find("\u2029"), std::string::npos) << lit;
    }
}

TEST(Paginas, DocumentoEnOrden) {
    PaginaPropia p;
    p.Titulo = "Hay varias sucursales";
    p.Texto = "Elija una.";
    p.Error = "No contestó.";
    p.Servidores = {"http://192.168.1.10:8080", "http://192.168.1.11"};
    p.Sucursales = {"Norte"};  // the second one did not say
    p.Direccion = "192.168.1.";
    p.PideDireccion = p.Reintentar = p.Buscar = p.Nube = p.Esperando = true;
    std::string h = HTML(p);

    EXPECT_EQ(h.rfind("<!doctype html><html lang=\"es\">", 0), 0u);
    EXPECT_NE(h.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(h.find("<title>Punto de venta</title>"), std::string::npos);
    std::vector<std::string> enOrden = {
        "<style>",
        "<main>",
        "<div class=\"giro\" aria-hidden=\"true\"></div>",
        "<h1>Hay varias sucursales</h1>",
        "<p>Elija una.</p>",
        "<p class=\"error\">No contestó.</p>",
        "<div class=\"fila\"><button",
        ">Norte \u00b7 http://192.168.1.10:8080</button>",
        ">http://192.168.1.11</button>",
        "<form class=\"fila\"",
        "id=\"direccion\" value=\"192.168.1.\" placeholder=\"Por ejemplo 192.168.1.10:8080\" autofocus",
        // The caret after the text, not before it.
        "onfocus=\"var n=this.value.length;this.setSelectionRange(n,n)\">",
        "<button type=\"submit\">Conectar</button></form>",
        "<div class=\"fila\"><button type=\"button\" class=\"otro\" onclick=\"posNativo.reintentar()",
        ">Reintentar</button><button type=\"button\" class=\"otro\" onclick=\"posNativo.buscar()",
        // The cloud origin of the build, an https one, as a quoted literal.
        ">Buscar en la red</button><button type=\"button\" class=\"otro\" onclick=\"posNativo.usarServidor(&quot;"
        "https:\\u002F\\u002F",
        ">Usar la nube</button></div></main>",
    };
    std::size_t desde = 0;
    for (const auto& parte : enOrden) {
        auto p = h.find(parte, desde);
        ASSERT_NE(p, std::string::npos) << "falta, o fuera de orden: " << parte;
        desde = p + parte.size();
    }
}

TEST(Paginas, SoloTituloYEspera) {
    PaginaPropia p;
    p.Titulo = "Conectando";
    p.Esperando = true;
    std::string h = HTML(p);
    auto cuerpo = h.substr(h.find("<body>"));
    EXPECT_EQ(cuerpo,
              "<body><main><div class=\"giro\" aria-hidden=\"true\"></div><h1>Conectando</h1>"
              "<div class=\"fila\"></div></main></body></html>\n");
}

// Whatever the values, the document keeps its own elements: as many tags as
// with a harmless value. (The browser test checks the attributes.)
TEST(Paginas, NingunValorSeVuelveMarcado) {
    auto pagina = [](const std::string& v) {
        PaginaPropia p;
        p.Titulo = p.Texto = p.Error = p.Direccion = v;
        p.Servidores = {v, v};
        p.Sucursales = {v};
        p.PideDireccion = p.Reintentar = p.Buscar = p.Nube = true;
        return HTML(p);
    };
    std::string base = pagina("x");
    for (const auto& v : valoresHostiles) {
        if (v.empty()) continue;  // leaves out the paragraphs
        std::string h = pagina(v);
        for (const char* marca : {"<", ">", "<!--", "</script", "<script"}) {
            EXPECT_EQ(contar(h, marca), contar(base, marca)) << marca << " con el valor " << v;
        }
    }
}

TEST(PuenteScript, VersionEnLugarDeLaMarca) {
    std::string s = scriptDelPuente();
    EXPECT_EQ(s.find("__VERSION__"), std::string::npos);
    EXPECT_NE(s.find("version: '0.3.1'"), std::string::npos);
    EXPECT_NE(s.find("window.__posRespuesta"), std::string::npos);
    // The script ends where the file ends: nothing cut off by the embedding.
    EXPECT_EQ(s.substr(s.size() - 6), "})();\n");
}
