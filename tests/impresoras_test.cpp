/*
 * Exercises the printing module from catalogue to delivery, using real sockets and temporary
 * folders instead of mocks. The first tests build a configuration and check how printers are
 * listed and how a name picks one. The rest call the file and network senders directly, then read
 * back the saved files or what a local receiver collected. A returned Error converts to true on
 * failure, so ASSERT_FALSE around a print call means that it succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ayuda.h"
#include "base/json.h"
#include "impresion/impresoras.h"

#include <set>

using namespace pdv;

namespace {
// Starts from the default configuration and replaces just the network printers and the test
// folder; leaving out the folder gives a catalogue with no file printer.
Config conRed(std::vector<ImpresoraDeRed> red, std::string carpeta = {}) {
    Config c = configPorOmision();
    c.ImpresorasDeRed = std::move(red);
    c.CarpetaDePrueba = std::move(carpeta);
    return c;
}
}  // namespace

TEST(Catalogo, OrdenRedSistemaArchivo) {
    Config c = conRed({{"Cocina", "127.0.0.1:1"}, {"Cocina", "127.0.0.1:2"}}, "tickets");
    Catalogo cat = impresoras(c);
    // A lower bound, because the machine running the test may add its own system printers between
    // the two network entries and the file one.
    ASSERT_GE(cat.impresoras.size(), 3u);
    EXPECT_EQ(cat.impresoras[0].Nombre, "Cocina");
    EXPECT_EQ(cat.impresoras[0].direccion, "127.0.0.1:1");
    EXPECT_EQ(cat.impresoras[1].direccion, "127.0.0.1:2");  // duplicates stay
    EXPECT_EQ(cat.impresoras.back().Nombre, "Archivo de prueba");
    EXPECT_EQ(cat.impresoras.back().Tipo, "archivo");
    for (const auto& i : cat.impresoras) {
        if (i.Tipo != "sistema") {
            EXPECT_FALSE(i.Predeterminada);
        }
    }
}

TEST(Catalogo, VacioSeEscribeComoListaVacia) {
    Config c = conRed({});
    Catalogo cat = impresoras(c);
    std::vector<Impresora> soloRedYArchivo;
    for (auto& i : cat.impresoras)
        if (i.Tipo != "sistema") soloRedYArchivo.push_back(i);
    EXPECT_EQ(json::escribir(soloRedYArchivo), "[]");
}

TEST(Imprimir, NombreExactoONoEncontrada) {
    prueba::CarpetaTemporal d;
    Config c = conRed({}, d / "t");
    // Wrong case, a trailing space and an empty name must all miss: matching is exact, with no
    // trimming or fallback to a default printer.
    for (std::string nombre : {"archivo de prueba", "Archivo de prueba ", "", "Otra"})
        EXPECT_TRUE(imprimir(c, nombre, "x").es(errorImpresoraNoEncontrada())) << nombre;
    EXPECT_FALSE(std::filesystem::exists(d / "t"));
}

TEST(Imprimir, LaImpresoraDeRedTapaAlArchivoDePrueba) {
    prueba::CarpetaTemporal d;
    prueba::Receptor receptor;
    Config c = conRed({{"Archivo de prueba", "127.0.0.1:" + std::to_string(receptor.puerto())}}, d / "t");
    ASSERT_FALSE(imprimir(c, "Archivo de prueba", "hola"));
    ASSERT_TRUE(receptor.esperar(1));
    EXPECT_EQ(receptor.conexiones()[0], "hola");
    EXPECT_FALSE(std::filesystem::exists(d / "t"));
}

TEST(ArchivoDePrueba, CreaLaCarpetaYNuncaReemplazaUnTicket) {
    prueba::CarpetaTemporal d;
    std::string carpeta = d / "a/b/c";
    std::string ticket = prueba::ticketDePrueba();
    constexpr int n = 40;
    // Forty saves in a tight loop can fall within the same millisecond, which forces the numbered
    // suffix to keep names apart.
    for (int i = 0; i < n; ++i) ASSERT_FALSE(guardarEnArchivo(carpeta, ticket + std::to_string(i)));
    auto archivos = prueba::archivosEn(carpeta);
    ASSERT_EQ(archivos.size(), static_cast<std::size_t>(n));
    std::set<std::string> contenidos;
    for (const auto& a : archivos) {
        // 23 is the length of the shortest name, as in 20260102-030405.006.bin; checking it first
        // also keeps size() - 4 from wrapping below zero.
        EXPECT_EQ(a.size() >= 23u ? a.substr(a.size() - 4) : "", ".bin") << a;
        contenidos.insert(prueba::leer(carpeta + "/" + a));
    }
    EXPECT_EQ(contenidos.size(), static_cast<std::size_t>(n));
    // The set is sorted and the contents differ only in their final number, so the one ending in
    // "0" comes first; finding it shows the first ticket survived.
    EXPECT_EQ(*contenidos.begin(), ticket + "0");
}

TEST(ArchivoDePrueba, Nombres) {
    EXPECT_EQ(nombreDeTicket(2026, 1, 2, 3, 4, 5, 6, 1), "20260102-030405.006.bin");
    EXPECT_EQ(nombreDeTicket(2026, 12, 31, 23, 59, 59, 999, 2), "20261231-235959.999-2.bin");
    EXPECT_EQ(nombreDeTicket(2026, 12, 31, 23, 59, 59, 999, 13), "20261231-235959.999-13.bin");
}

TEST(ArchivoDePrueba, CarpetaQueNoSePuedeCrear) {
    prueba::CarpetaTemporal d;
    // A regular file sits where a parent folder is needed, so creating "sub" beneath it has to
    // fail.
    prueba::escribir(d / "archivo", "x");
    EXPECT_TRUE(guardarEnArchivo(d / "archivo/sub", "x"));
}

TEST(ImpresoraDeRed, DireccionesQueNoSePuedenMarcar) {
    int libre = prueba::puertoLibre();
    for (std::string dir : std::vector<std::string>{"127.0.0.1", "127.0.0.1:", "impresora", "[::1", "::1:9100", "127.0.0.1:" + std::to_string(libre)}) {
        Error e = imprimirPorRed(dir, "x");
        ASSERT_TRUE(e) << dir;
        EXPECT_EQ(e.texto(), "la impresora no responde en " + dir + "; revisa que esté encendida y conectada a la red");
    }
}

TEST(ImpresoraDeRed, EntregaExactaYUnaConexionPorTicket) {
    prueba::Receptor receptor;
    std::string dir = "127.0.0.1:" + std::to_string(receptor.puerto());
    std::string grande(700000, 'x');
    // Multiplying by 7 and keeping the low byte runs through all 256 values, zero and newlines
    // included (i = 37 gives 259, stored as 3), so text handling or truncation would show.
    for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7);
    ASSERT_FALSE(imprimirPorRed(dir, prueba::ticketDePrueba()));
    // An empty ticket still opens a connection, which the receiver records as an empty string.
    ASSERT_FALSE(imprimirPorRed(dir, ""));
    ASSERT_FALSE(imprimirPorRed(dir, grande));
    ASSERT_TRUE(receptor.esperar(3));
    auto c = receptor.conexiones();
    // A multiset ignores the order in which connections were recorded but still counts repeats.
    std::multiset<std::string> recibidos(c.begin(), c.end());
    EXPECT_EQ(recibidos, (std::multiset<std::string>{prueba::ticketDePrueba(), "", grande}));
}

TEST(ImpresoraDeRed, EnIPv6) {
    prueba::Receptor receptor;  // IPv4 only: a v6 literal reaches nothing
    EXPECT_TRUE(imprimirPorRed("[::1]:" + std::to_string(prueba::puertoLibre()), "x"));
}

TEST(ImpresoraDeRed, UnaImpresoraQueNoLeeCortaElEnvioALosOchoSegundos) {
    prueba::Receptor mudo(false);
    std::string dir = "127.0.0.1:" + std::to_string(mudo.puerto());
    std::string enorme(64 * 1024 * 1024, 'z');  // more than every buffer on the way
    auto inicio = std::chrono::steady_clock::now();
    Error e = imprimirPorRed(dir, enorme);
    auto s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.texto(), "se cortó el envío a la impresora: se agotó el tiempo de espera");
    // The lower bound shows that the sender really waited out its limit; the upper one leaves two
    // seconds of slack for a busy machine.
    EXPECT_GE(s, 7.9);
    EXPECT_LT(s, 10.0);
}
