// The spooler steps, run with stand-in spooler functions that record every
// call: the order of the closing calls on each way out, the error texts, the
// listing and its retry, and the UTF-16 conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "impresion/spooler.h"

namespace {

using namespace pdv;

std::vector<CaracterW> w(std::initializer_list<std::uint16_t> unidades) {
    std::vector<CaracterW> r;
    for (auto u : unidades) r.push_back(static_cast<CaracterW>(u));
    r.push_back(0);
    return r;
}

std::vector<CaracterW> w(const std::u16string& s) {
    std::vector<CaracterW> r(s.begin(), s.end());
    r.push_back(0);
    return r;
}

// What the stand-ins do, and what they saw.
struct Guion {
    // Printing.
    std::string fallaEn;  // the function that fails, or "corto" for a short write
    std::vector<std::string> llamadas;
    std::string documento, tipoDeDato, escrito;
    bool salidaNula = false;
    // Listing: the printers as each EnumPrintersW call finds them (the last
    // list stays), and the error forced on a call (0: none).
    std::vector<std::vector<std::u16string>> listas;
    std::vector<Dword> fallosDeEnumeracion;
    int enumeraciones = 0;
    std::optional<std::u16string> predeterminada;
    Dword ultimo = 0;
    // Level 2 only: the status, attributes and jobs of each printer.
    std::vector<std::array<Dword, 3>> estados;
};
Guion* g = nullptr;
Manija const manijaDePrueba = reinterpret_cast<Manija>(static_cast<std::uintptr_t>(0x5EED));

void anotar(const char* funcion, Manija m) {
    g->llamadas.push_back(m == manijaDePrueba ? funcion : std::string(funcion) + " con otra manija");
}

Bool PDV_WINAPI abrir(CaracterW* nombre, Manija* m, void* valores) {
    g->llamadas.push_back("OpenPrinterW " + textoDe(nombre) + (valores ? " con valores" : ""));
    if (g->fallaEn == "OpenPrinterW") {
        g->ultimo = 1801;
        return 0;
    }
    *m = manijaDePrueba;
    return 1;
}

Dword PDV_WINAPI empezarDocumento(Manija m, Dword nivel, unsigned char* info) {
    anotar(nivel == 1 ? "StartDocPrinterW" : "StartDocPrinterW de otro nivel", m);
    docInfo1 d;
    std::memcpy(&d, info, sizeof d);
    g->documento = textoDe(d.nombre);
    g->salidaNula = d.salida == nullptr;
    g->tipoDeDato = textoDe(d.tipoDato);
    if (g->fallaEn == "StartDocPrinterW") {
        g->ultimo = 1804;
        return 0;
    }
    return 17;
}

Bool PDV_WINAPI empezarPagina(Manija m) {
    anotar("StartPagePrinter", m);
    if (g->fallaEn == "StartPagePrinter") {
        g->ultimo = 6;
        return 0;
    }
    return 1;
}

Bool PDV_WINAPI escribir(Manija m, void* datos, Dword largo, Dword* escritos) {
    anotar("WritePrinter", m);
    g->escrito.assign(static_cast<const char*>(datos), largo);
    if (g->fallaEn == "WritePrinter") {
        g->ultimo = 1605;
        return 0;
    }
    *escritos = g->fallaEn == "corto" ? largo - 1 : largo;
    return 1;
}

// The closing calls spoil the last error, as real ones may: the message
// must come from the call that failed.
Bool PDV_WINAPI terminarPagina(Manija m) {
    anotar("EndPagePrinter", m);
    g->ultimo = 9999;
    return 1;
}
Bool PDV_WINAPI terminarDocumento(Manija m) {
    anotar("EndDocPrinter", m);
    g->ultimo = 9999;
    return 1;
}
Bool PDV_WINAPI cerrar(Manija m) {
    anotar("ClosePrinter", m);
    g->ultimo = 9999;
    return 1;
}

// Fills the buffer the way the spooler does: the entries, then their names.
Bool PDV_WINAPI enumerar(Dword flags, CaracterW* nombre, Dword nivel, unsigned char* buffer, Dword tamanio,
                         Dword* necesarios, Dword* devueltos) {
    EXPECT_EQ(flags, 6u);
    EXPECT_EQ(nombre, nullptr);
    EXPECT_TRUE(nivel == 4 || nivel == 2);
    const std::size_t entrada = nivel == 2 ? sizeof(infoDeImpresora2) : sizeof(infoDeImpresora4);
    std::size_t n = static_cast<std::size_t>(g->enumeraciones++);
    const auto& lista = g->listas[std::min(n, g->listas.size() - 1)];
    Dword falla = n < g->fallosDeEnumeracion.size() ? g->fallosDeEnumeracion[n] : 0;
    std::size_t total = lista.size() * entrada;
    for (const auto& s : lista) total += (s.size() + 1) * sizeof(CaracterW);
    *necesarios = static_cast<Dword>(total);
    *devueltos = 0;
    if (!buffer || tamanio < total) {
        g->ultimo = errorBufferInsuficiente;
        return 0;
    }
    if (falla) {
        g->ultimo = falla;
        return 0;
    }
    auto* texto = reinterpret_cast<CaracterW*>(buffer + lista.size() * entrada);
    for (std::size_t i = 0; i < lista.size(); ++i) {
        if (nivel == 2) {
            infoDeImpresora2 info{};
            info.nombre = texto;
            info.estado = g->estados.at(i)[0];
            info.atributos = g->estados.at(i)[1];
            info.trabajos = g->estados.at(i)[2];
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        } else {
            infoDeImpresora4 info{texto, nullptr, 0};
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        }
        for (char16_t c : lista[i]) *texto++ = static_cast<CaracterW>(c);
        *texto++ = 0;
    }
    *devueltos = static_cast<Dword>(lista.size());
    return 1;
}

Bool PDV_WINAPI predeterminada(CaracterW* buffer, Dword* tamanio) {
    EXPECT_EQ(*tamanio, 512u);
    if (!g->predeterminada) {
        g->ultimo = 2;
        return 0;
    }
    auto n = w(*g->predeterminada);
    std::copy(n.begin(), n.end(), buffer);
    return 1;
}

const FuncionesDelSpooler suplentes{
    enumerar,
    predeterminada,
    abrir,
    empezarDocumento,
    empezarPagina,
    escribir,
    terminarPagina,
    terminarDocumento,
    cerrar,
    [] { return g->ultimo; },
    [](Dword c) { return "mensaje " + std::to_string(c); },
};

const std::vector<std::string> trabajoCompleto{"OpenPrinterW Caja ñ", "StartDocPrinterW", "StartPagePrinter",
                                               "WritePrinter",        "EndPagePrinter",   "EndDocPrinter",
                                               "ClosePrinter"};

TEST(Spooler, CadaEtapaQueEmpezoSeCierraEnOrdenInverso) {
    struct Caso {
        std::string fallaEn;
        std::vector<std::string> llamadas;
        std::string error;
    } casos[] = {
        {"", trabajoCompleto, ""},
        {"OpenPrinterW", {"OpenPrinterW Caja ñ"}, "Windows no pudo abrir la impresora «Caja ñ»: mensaje 1801"},
        {"StartDocPrinterW",
         {"OpenPrinterW Caja ñ", "StartDocPrinterW", "ClosePrinter"},
         "la impresora «Caja ñ» no aceptó el trabajo: mensaje 1804"},
        {"StartPagePrinter",
         {"OpenPrinterW Caja ñ", "StartDocPrinterW", "StartPagePrinter", "EndDocPrinter", "ClosePrinter"},
         "la impresora «Caja ñ» no aceptó el trabajo: mensaje 6"},
        {"WritePrinter", trabajoCompleto, "no se pudo enviar el ticket a «Caja ñ»: mensaje 1605"},
        {"corto", trabajoCompleto, "el ticket llegó incompleto a «Caja ñ»"},
    };
    const std::string ticket = std::string("\x1b@hola\0\xff", 8) + "\x1d\x56\x41\x10";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.fallaEn.empty() ? "sin fallas" : c.fallaEn);
        Guion guion;
        guion.fallaEn = c.fallaEn;
        g = &guion;
        Error e = imprimirEnCola(suplentes, "Caja ñ", ticket);
        EXPECT_EQ(e ? e.texto() : "", c.error);
        EXPECT_EQ(guion.llamadas, c.llamadas);
        if (guion.llamadas.size() > 1) {
            EXPECT_EQ(guion.documento, "Ticket punto de venta");
            EXPECT_TRUE(guion.salidaNula);
            EXPECT_EQ(guion.tipoDeDato, "RAW");
        }
        if (c.llamadas.size() == trabajoCompleto.size()) {
            EXPECT_EQ(guion.escrito, ticket);
        }
    }
}

TEST(Spooler, NadaSeAbreSinTicketNiConUnNombreConNul) {
    Guion guion;
    g = &guion;
    EXPECT_FALSE(imprimirEnCola(suplentes, "Caja", ""));
    Error e = imprimirEnCola(suplentes, std::string("Ca\0ja", 5), "ticket");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.texto(), "argumento no válido");
    EXPECT_TRUE(guion.llamadas.empty());
}

struct Listado {
    std::string nombre;
    std::vector<std::vector<std::u16string>> listas;
    std::vector<Dword> fallos;
    std::optional<std::u16string> predeterminada;
    std::vector<std::pair<std::string, bool>> quiere;  // name, default mark
    std::string error;
    int enumeraciones;
};

TEST(Spooler, ListaEnElOrdenDelSpoolerYReintentaSiLaListaCrecio) {
    const std::optional<std::u16string> ninguna;
    Listado casos[] = {
        {"sin impresoras", {{}}, {}, u"Caja", {}, "", 1},
        {"orden del spooler y la predeterminada marcada",
         {{u"Caja", u"Cocina", u"Barra ñ", u"Caja"}},
         {},
         u"Cocina",
         {{"Caja", false}, {"Cocina", true}, {"Barra ñ", false}, {"Caja", false}},
         "",
         2},
        {"sin predeterminada", {{u"Caja", u"Cocina"}}, {}, ninguna, {{"Caja", false}, {"Cocina", false}}, "", 2},
        {"la predeterminada distingue mayúsculas", {{u"Caja"}}, {}, u"caja", {{"Caja", false}}, "", 2},
        {"una impresora instalada entre las dos llamadas",
         {{u"Caja"}, {u"Caja", u"Nueva"}},
         {},
         u"Nueva",
         {{"Caja", false}, {"Nueva", true}},
         "",
         4},
        {"la lista crece en cada llamada",
         {{u"A"},
          {u"A", u"B"},
          {u"A", u"B", u"C"},
          {u"A", u"B", u"C", u"D"},
          {u"A", u"B", u"C", u"D", u"E"},
          {u"A", u"B", u"C", u"D", u"E", u"F"},
          {u"A", u"B", u"C", u"D", u"E", u"F", u"G"}},
         {},
         ninguna,
         {},
         "no se pudo leer la lista de impresoras: mensaje 122",
         6},
        {"la lectura falla por otra causa",
         {{u"Caja"}},
         {0, 5},
         ninguna,
         {},
         "no se pudo leer la lista de impresoras: mensaje 5",
         2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        Guion guion;
        guion.listas = c.listas;
        guion.fallosDeEnumeracion = c.fallos;
        guion.predeterminada = c.predeterminada;
        g = &guion;
        auto l = listarImpresoras(suplentes);
        EXPECT_EQ(guion.enumeraciones, c.enumeraciones);
        if (!c.error.empty()) {
            ASSERT_FALSE(l.ok());
            EXPECT_EQ(l.error().texto(), c.error);
            continue;
        }
        ASSERT_TRUE(l.ok()) << l.error().texto();
        std::vector<std::pair<std::string, bool>> visto;
        for (const auto& i : *l) {
            EXPECT_EQ(i.Tipo, "sistema");
            EXPECT_EQ(i.direccion, "");
            visto.emplace_back(i.Nombre, i.Predeterminada);
        }
        EXPECT_EQ(visto, c.quiere);
    }
}

TEST(Spooler, ConEstadoLeeElNivelDosConSusTrabajos) {
    Guion guion;
    g = &guion;
    guion.listas = {{u"Caja", u"Cocina", u"Barra"}};
    guion.estados = {{0, 0, 0}, {0x10, 0, 3}, {0x1, 0, 7}};  // paper out; paused with jobs
    guion.predeterminada = u"Cocina";
    auto l = listarImpresoras(suplentes, true);
    ASSERT_TRUE(l.ok()) << l.error().texto();
    ASSERT_EQ(l->size(), 3u);
    EXPECT_EQ((*l)[0].Estado, "lista");
    EXPECT_EQ((*l)[1].Estado, "sin_papel");
    EXPECT_TRUE((*l)[1].Predeterminada);
    EXPECT_EQ((*l)[1].EnCola, 3);
    EXPECT_EQ((*l)[2].Estado, "fuera_de_linea");
    EXPECT_EQ((*l)[2].EnCola, 7);
}

TEST(Spooler, TextoDeUtf16) {
    struct Caso {
        std::vector<CaracterW> entrada;
        std::string quiere;
    } casos[] = {
        {w({}), ""},
        {w(u"Caja 1"), "Caja 1"},
        {w(u"Térmica ñandú €"), "Térmica ñandú €"},
        {w({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},  // a surrogate pair
        {w({'a', 0xD83D}), "a\xEF\xBF\xBD"},        // high surrogate at the end
        {w({0xD83D, 'x'}), "\xEF\xBF\xBDx"},        // high surrogate without its pair
        {w({'a', 0xDE00, 'b'}),
         "a\xEF\xBF\xBD"
         "b"},                                              // lone low surrogate
        {w({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the pair in the wrong order
    };
    for (const auto& c : casos) EXPECT_EQ(textoDe(c.entrada.data()), c.quiere);
    EXPECT_EQ(textoDe(nullptr), "");
}

}  // namespace
