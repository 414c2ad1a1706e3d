// The update run against a channel served on loopback: the signed manifest,
// the version rule, the verified download, the cleaning and the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "actualizacion/actualizar.h"
#include "actualizacion/firma.h"
#include "ayuda.h"
#include "canal_de_prueba.h"
#include "plataforma/archivos.h"
#include "servicio/servidor.h"
#include "servidor_crudo.h"

using namespace pdv;
using namespace std::chrono_literals;
using prueba::CanalDePrueba;
using prueba::CarpetaTemporal;
using prueba::ServidorCrudo;
namespace fs = std::filesystem;

namespace {

// Corrida publishes under this name and destino() looks for it on disk. The 0.4.0 in it is
// repeated by hand in the messages below, so a change of version must reach all of them.
const std::string archivo = "InstalarPuntoDeVenta-0.4.0.exe";
// One text answers for each malformed member, so it cannot tell which rule refused. The cases that
// expect it therefore change a single member of an otherwise good manifest.
const std::string incompleto = "el manifiesto de la actualización viene incompleto";
// Wrong key, unreadable signature, altered bytes and an oversized manifest all end in this same
// text.
const std::string firmaMala = "la firma de la actualización no es válida: no se instala";
// Compared in full, so both numbers matter: 0.4.0 comes from the manifest's "caja" member and
// 0.3.1 is the version the updater reports as its own.
const std::string hayNueva = "Hay una versión nueva del programa de la caja: 0.4.0 (aquí está la 0.3.1).";
const std::string instalando = "Instalando la versión 0.4.0 del programa de la caja (antes 0.3.1).";
// Wrong length and wrong digest share this text, so a test that expects it does not show which of
// the two was noticed.
const std::string noCoincide =
    "no se pudo bajar la versión 0.4.0: lo que llegó no es lo que dice el manifiesto firmado (tamaño o huella "
    "distintos)";

// Fills n bytes by formula: 7, 138, 13 and so on, repeating every 256 positions. As 131 is odd,
// each byte value turns up, zeros and line ends included, so text handling on the way would spoil
// the digest. Separate calls with the same n give equal content, which lets a test build its own
// copy of what Corrida publishes.
std::string instaladorDePrueba(std::size_t n = 5000) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
    return s;
}

// A manifest written by hand, member by member, so that a test can leave
// members out or give them odd values. Values are JSON texts.
std::string manifiesto(std::vector<std::pair<std::string, std::string>> miembros) {
    std::string s = "{";
    // The parentheses around the quoted name make it a std::string before the separator is added;
    // without them two plain character pointers would be added, which does not compile. Names and
    // values go in unescaped and in the given order, and an empty list gives "{}".
    for (std::size_t i = 0; i < miembros.size(); ++i)
        s += (i ? ", " : "") + ("\"" + miembros[i].first + "\": ") + miembros[i].second;
    return s + "}";
}

// The baseline that the manifest cases alter. Size and digest are taken from the argument, so they
// always agree with each other. "version" differs from "caja" on purpose in these values: the
// messages expected by the tests speak of "caja".
std::vector<std::pair<std::string, std::string>> miembrosBuenos(const std::string& instalador) {
    return {{"version", "\"2024.1\""},
            {"archivo", "\"" + archivo + "\""},
            {"sha256", "\"" + prueba::huellaDe(instalador) + "\""},
            {"tamano", std::to_string(instalador.size())},
            {"caja", "\"0.4.0\""}};
}

// A channel, a program folder and an updater with the test key whose
// installer start only records what it was given.
struct Corrida {
    // A fresh pair for each Corrida, so what one signs does not verify in another unless the test
    // copies the pair across.
    ParDeClaves claves = nuevoParDeClaves();
    CanalDePrueba canal;
    CarpetaTemporal programa;
    std::string instalador = instaladorDePrueba();
    std::vector<std::pair<std::string, std::string>> arrancados;  // path, digest when started
    // Empty means the start succeeds. A test sets it before the run to make the fake start fail.
    Error errorAlArrancar;
    actualizacionDeCaja a;

    // The members above are built before this body runs, so the channel address, the key and the
    // temporary folder are ready to use. The callback keeps a pointer to this object, so a copied
    // or moved Corrida would go on recording into the first one; build each in place.
    Corrida() {
        a = nuevaActualizacionDeCaja(canal.base());
        // Replaces the built-in key, which would refuse anything signed with the test pair.
        a.clave = claves.publica;
        // Only names the folder. It does not exist until the run or the test creates it, and some
        // tests check that it stays absent.
        a.carpeta = programa / "actualizaciones";
        // The digest is taken at the moment of the start, so it shows that the file was already
        // complete under that path and not merely correct later on. The start is recorded before
        // the error is returned, so a failed one counts as well.
        a.instalar = [this](const std::string& r) {
            arrancados.emplace_back(r, huellaDeArchivo(r));
            return errorAlArrancar;
        };
    }
    // Read from the updater and not from the temporary folder, so that it stays right in tests
    // that point a.carpeta elsewhere.
    std::string carpeta() const { return a.carpeta; }
    std::string destino() const { return unir(a.carpeta, archivo); }
    // Signs with this Corrida's private key, so any change to claves must come first. Only the
    // "caja" version varies: the file name still says 0.4.0 when 0.3.1 is published.
    void publicar(const std::string& caja = "0.4.0") { canal.publicar(claves.privada, archivo, instalador, caja); }
    // Gives the bare result, with no log line and no output, which is why folder listings after it
    // do not show actualizar-caja.log. The context's deadline covers the whole run, while
    // clienteWeb.limite applies to each request.
    Resultado<std::string> revisar(bool soloRevisar = false, std::chrono::milliseconds plazo = 60s) {
        Contexto ctx(Contexto::Reloj::now() + plazo);
        return a.revisar(ctx, soloRevisar);
    }
    // The run's exit code and what it wrote on standard output.
    std::pair<int, std::string> correr(bool soloRevisar = false) {
        // Unlike revisar above, this path also leaves a line in actualizar-caja.log, so the folder
        // listings that follow it include that file.
        Contexto ctx(Contexto::Reloj::now() + 60s);
        // The capture must be closed by GetCapturedStdout before another begins, since GoogleTest
        // allows one at a time. It surrounds only the call, so nothing else lands in the compared
        // text.
        testing::internal::CaptureStdout();
        int codigo = a.correr(ctx, soloRevisar);
        return {codigo, testing::internal::GetCapturedStdout()};
    }
};

// The message of a run that ended well, or the error's text.
std::string textoDe(const Resultado<std::string>& r) { return r ? *r : r.error().texto(); }

}  // namespace

TEST(Versiones, EjemplosContraLaActual) {
    struct Caso {
        const char* candidata;
        bool nueva;
    } casos[] = {
        {"0.3.2", true},     {"0.4", true},       {"1", true},         {"0.10", true},     {"1.0-beta", true},
        {"0.3.1", false},    {" 0.3.1 ", false},  {"\t0.3.1\n", false}, {"0.3.1.0", false}, {"0.3.1.0.0", false},
        {"0.3", false},      {"0.2.9", false},    {"0.3.x", false},    {"0.3.1.x", false}, {"beta.4", false},
        {"", false},         {"0..4", false},     {"+0.3.2", true},    {"0.3.+2", true},   {"0.3.-1", false},
        {"0. 4 .0", true},   {"0.3.1.1", true},   {"00.003.0002", true},
        {"2147483647", true}, {"2147483648", false},  // out of range: -1
    };
    // The candidate is quoted in the failure text because some rows differ only in blanks.
    for (const auto& c : casos) EXPECT_EQ(versionMasNueva(c.candidata, "0.3.1"), c.nueva) << '"' << c.candidata << '"';

    // Equal versions are not newer, whichever side carries the extra zeros; otherwise an
    // up-to-date machine would install again on each run.
    EXPECT_FALSE(versionMasNueva("1.2", "1.2"));
    EXPECT_FALSE(versionMasNueva("1.2.0.0", "1.2"));
    EXPECT_FALSE(versionMasNueva("1.2", "1.2.0"));
    EXPECT_TRUE(versionMasNueva("1.2", "1.x"));  // 2 against -1
}

// A part is read whole, as a signed 32-bit number with blanks around it allowed. Empty text,
// letters, exponents, hexadecimal and values out of range all give -1, while a readable "-4" keeps
// its own value.
TEST(Versiones, ValorDeCadaParte) {
    std::vector<std::string> partes{"7", " 12 ", "+3", "-4", "", "x", "2147483647", "-2147483648", "2147483648",
                                    "1e3", "0x10", "99999999999999999999"};
    // The lowest int is written as a wider constant with a minus sign. Its value fits in an int,
    // so the braces accept it without a narrowing error.
    int esperado[] = {7, 12, 3, -4, -1, -1, 2147483647, -2147483648, -1, -1, -1, -1};
    for (std::size_t i = 0; i < partes.size(); ++i)
        EXPECT_EQ(parteDeVersion(partes, i), esperado[i]) << '"' << partes[i] << '"';
    EXPECT_EQ(parteDeVersion(partes, partes.size()), 0);
    EXPECT_EQ(parteDeVersion({}, 0), 0);
}

TEST(Actualizador, CanalYValoresPropios) {
    struct Caso {
        std::string dado, esperado;
    } casos[] = {
        {"http://127.0.0.1:9/canal///", "http://127.0.0.1:9/canal"},
        {"https://x.example/a/", "https://x.example/a"},
        {"", canalPorOmision()},
    };
    // Any number of trailing slashes goes, so that adding "/version.json" cannot produce a double
    // slash. An empty address selects the default channel.
    for (const auto& c : casos) EXPECT_EQ(nuevaActualizacionDeCaja(c.dado).canal, c.esperado) << c.dado;
    EXPECT_EQ(std::string(canalPorOmision()).find("https://"), 0u);
    auto a = nuevaActualizacionDeCaja("");
    EXPECT_EQ(a.versionActual, "0.3.1");
    // Thirty-two bytes take 44 Base64 characters, the last one being padding. A mistyped constant
    // that fails to decode to that length shows up here and not as a refused signature at run
    // time.
    EXPECT_EQ(a.clave.size(), 32u) << "the built-in key must be 44 characters of Base64";
    EXPECT_EQ(a.clienteWeb.limite, std::chrono::milliseconds(20min));
    EXPECT_EQ(fs::path(a.carpeta).filename(), "actualizaciones");

    // The manifest is asked for right below the base address.
    Corrida c;
    c.publicar();
    // Only the trimmed address is taken from the factory. Assigning the whole new updater would
    // lose the test key, the temporary folder and the recording callback that the Corrida
    // constructor set.
    c.a = [&] {
        auto b = c.a;
        b.canal = nuevaActualizacionDeCaja(c.canal.base() + "//").canal;
        return b;
    }();
    EXPECT_EQ(textoDe(c.revisar(true)), hayNueva);
    // The exact list fixes the order, manifest and then signature, with one request for each and
    // none for the installer.
    EXPECT_EQ(c.canal.pedidos(), (std::vector<std::string>{"/version.json", "/version.json.firma"}));
    // The line breaks on both sides make the match cover the whole header line, so a longer name
    // or value that merely contains this text does not pass.
    for (const auto& cabeza : c.canal.cabezas()) EXPECT_NE(cabeza.find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
}

// Every way a published manifest and its signature can be refused, and the
// few odd ones that must still pass, checked with --solo-revisar.
TEST(Manifiesto, FirmaYReglas) {
    // Used only for its size and digest: these cases stop at the verdict, so no installer is ever
    // asked for.
    const std::string inst = instaladorDePrueba();
    // Replaces the member in place, or appends it when the baseline lacks it, as with "nota". The
    // value is JSON text, so a string must bring its own quotes; that is also how a case can give
    // "tamano" the wrong type.
    auto con = [&](const std::string& clave, const std::string& valor) {
        auto m = miembrosBuenos(inst);
        bool hecho = false;
        for (auto& [k, v] : m)
            if (k == clave) {
                v = valor;
                hecho = true;
            }
        if (!hecho) m.emplace_back(clave, valor);
        return manifiesto(m);
    };
    auto sin = [&](const std::string& clave) {
        auto m = miembrosBuenos(inst);
        std::erase_if(m, [&](const auto& p) { return p.first == clave; });
        return manifiesto(m);
    };
    const std::string bueno = manifiesto(miembrosBuenos(inst));
    // Signs the exact bytes of m and returns the Base64 text alone, with no line end, so that each
    // case decides what surrounds it.
    auto firmaDe = [](Corrida& c, const std::string& m) { return aBase64(firmar(c.claves.privada, m)); };
    // A manifest whose signature has a "+" or "/" in it, so that the URL-safe
    // alphabet really writes it differently.
    auto conMasOBarra = [&](Corrida& c) {
        // Changing the note changes the signed bytes and so the signature; it tries again until
        // one contains either character. Without one, the URL-safe form would be identical to the
        // normal form and the case would prove nothing.
        for (int i = 0;; ++i) {
            std::string m = con("nota", "\"" + std::to_string(i) + "\"");
            std::string f = firmaDe(c, m);
            if (f.find_first_of("+/") != std::string::npos) return std::pair{m, f};
        }
    };
    // Measures the manifest with an empty note and pads the note with the difference: if that came
    // to 300 bytes, a total of 65536 would add 65236 letters. The total must not be below the
    // measured size, or the unsigned subtraction wraps around. It serves both sides of the limit:
    // 65536 bytes pass and 65537 are refused, even though signed whole.
    auto largo = [&](std::size_t total) {
        std::string m = con("nota", "\"\"");
        return con("nota", "\"" + std::string(total - m.size(), 'a') + "\"");
    };

    // preparar receives a fresh Corrida with nothing published. An esperado that ends in ": " is
    // compared only as a prefix; any other must match in full.
    struct Caso {
        std::string nombre;
        std::function<void(Corrida&)> preparar;
        std::string esperado;
    } casos[] = {
        {"bien firmado", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, bueno); }, hayNueva},
        {"firma de otra clave",
         [&](Corrida& c) { c.canal.firmarManifiesto(nuevoParDeClaves().privada, bueno); }, firmaMala},
        {"sin firma",
         [&](Corrida& c) { c.canal.poner("version.json", bueno); },
         "la versión publicada no trae firma: contestó 404 Not Found"},
        {"firma que contesta 500",
         [&](Corrida& c) {
             // The good pair is published first and then one answer is replaced, so the 500 on the
             // signature is the only thing wrong.
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             c.canal.responder("/version.json.firma", ServidorCrudo::respuesta("500 Internal Server Error", "x"));
         },
         "la versión publicada no trae firma: contestó 500 Internal Server Error"},
        {"firma vacía",
         [&](Corrida& c) {
             // An empty file is answered with success, so the run gets as far as checking it. That
             // is why the message differs from the one for a missing signature.
             c.canal.poner("version.json", bueno);
             c.canal.poner("version.json.firma", "");
         },
         firmaMala},
        {"firma en Base64 para URL",
         [&](Corrida& c) {
             // The signature's bytes are right and only the alphabet differs, so a decoder that
             // accepted both alphabets would fail this case.
             auto [m, f] = conMasOBarra(c);
             std::replace(f.begin(), f.end(), '+', '-');
             std::replace(f.begin(), f.end(), '/', '_');
             c.canal.poner("version.json", m);
             c.canal.poner("version.json.firma", f);
         },
         firmaMala},
        {"firma sin los = del final",
         [&](Corrida& c) {
             std::string f = firmaDe(c, bueno);
             // Makes sure that the two characters cut below really are padding. A failed ASSERT
             // leaves only this lambda; the case then goes on with nothing published.
             ASSERT_EQ(f.substr(f.size() - 2), "==");
             c.canal.poner("version.json", bueno);
             // The final line end is harmless, as the next case shows, so the refusal comes from
             // the missing padding alone.
             c.canal.poner("version.json.firma", f.substr(0, f.size() - 2) + "\n");
         },
         firmaMala},
        {"firma con espacios alrededor y fin de línea",
         [&](Corrida& c) {
             // Blanks and line ends around the text are dropped before decoding, as a file saved
             // by an editor or a script may have them.
             c.canal.poner("version.json", bueno);
             c.canal.poner("version.json.firma", " \t" + firmaDe(c, bueno) + " \r\n\r\n");
         },
         hayNueva},
        {"firma partida en líneas",
         [&](Corrida& c) {
             // Line breaks are accepted inside the text too, the way many tools wrap Base64. The
             // next case draws the limit: a space in the same place is refused.
             std::string f = firmaDe(c, bueno);
             c.canal.poner("version.json", bueno);
             c.canal.poner("version.json.firma", f.substr(0, 40) + "\r\n" + f.substr(40, 20) + "\n" + f.substr(60));
         },
         hayNueva},
        {"firma con un espacio adentro",
         [&](Corrida& c) {
             std::string f = firmaDe(c, bueno);
             c.canal.poner("version.json", bueno);
             c.canal.poner("version.json.firma", f.substr(0, 40) + " " + f.substr(40));
         },
         firmaMala},
        {"firma de 63 bytes",
         [&](Corrida& c) {
             // Sixty-three bytes still make well-formed Base64, so what this case exercises is the
             // length of the signature and not the decoding.
             c.canal.poner("version.json", bueno);
             c.canal.poner("version.json.firma", aBase64(firmar(c.claves.privada, bueno).substr(0, 63)));
         },
         firmaMala},
        {"manifiesto cambiado en un byte después de firmar",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             // Must come after firmarManifiesto, to leave the old signature beside the new bytes.
             // The extra space means nothing to a JSON parser, so passing would show that
             // something other than the raw bytes had been verified.
             c.canal.poner("version.json", bueno + " ");
         },
         firmaMala},
        {"manifiesto de más de 65536 bytes, firmado entero",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, largo(65537)); }, firmaMala},
        {"manifiesto de justo 65536 bytes",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, largo(65536)); }, hayNueva},
        {"clave incorporada vacía",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             // A build with no key must refuse everything, not skip the check. The manifest is
             // properly signed, so the key is the only fault; the next case does the same with a
             // key one byte short.
             c.a.clave.clear();
         },
         firmaMala},
        {"clave incorporada de 31 bytes",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             c.a.clave.pop_back();
         },
         firmaMala},
        {"manifiesto que contesta 404",
         [&](Corrida&) {}, "no se pudo preguntar por versiones nuevas: contestó 404 Not Found"},
        {"manifiesto que contesta 304",
         [&](Corrida& c) {
             // A good manifest and signature are in place, so the status alone causes the refusal.
             // This case and the next two show that 304, 204 and even 203 with the right body are
             // all turned down.
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             c.canal.responder("/version.json", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
         },
         "no se pudo preguntar por versiones nuevas: contestó 304 Not Modified"},
        {"manifiesto que contesta 204",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             c.canal.responder("/version.json", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
         },
         "no se pudo preguntar por versiones nuevas: contestó 204 No Content"},
        {"manifiesto que contesta 203 con el cuerpo correcto",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, bueno);
             c.canal.responder("/version.json", ServidorCrudo::respuesta("203 Non-Authoritative Information", bueno));
         },
         "no se pudo preguntar por versiones nuevas: contestó 203 Non-Authoritative Information"},
        {"no es JSON", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, "version=1"); },
         "el manifiesto de la actualización no se entiende: "},
        {"texto después del objeto", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, bueno + " {}"); },
         "el manifiesto de la actualización no se entiende: "},
        {"tamano escrito como texto",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "\"5000\"")); },
         "el manifiesto de la actualización no se entiende: "},
        {"tamano con decimales",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "5000.5")); },
         "el manifiesto de la actualización no se entiende: "},
        {"lista en vez de objeto", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, "[" + bueno + "]"); },
         "el manifiesto de la actualización no se entiende: "},
        {"version vacía", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("version", "\"\"")); },
         incompleto},
        {"sin version", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, sin("version")); }, incompleto},
        {"sin archivo", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, sin("archivo")); }, incompleto},
        {"archivo de 41 caracteres",
         [&](Corrida& c) {
             // Forty-one characters between the prefix and ".exe" are one too many. The accepted
             // case further down has exactly 40: 38 letters plus "._".
             c.canal.firmarManifiesto(c.claves.privada,
                                      con("archivo", "\"InstalarPuntoDeVenta-" + std::string(41, 'a') + ".exe\""));
         },
         incompleto},
        {"archivo que termina en EXE",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"InstalarPuntoDeVenta-1.EXE\"")); },
         incompleto},
        {"archivo con barra",
         [&](Corrida& c) {
             // The name is joined to the download folder to form the path that is written and
             // started, so a separator in it could lead outside that folder.
             c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"InstalarPuntoDeVenta-a/../../b.exe\""));
         },
         incompleto},
        {"archivo con barra invertida",
         [&](Corrida& c) {
             // Four backslashes here are two in the JSON and one in the name, where Windows takes
             // it for a folder separator.
             c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"InstalarPuntoDeVenta-a\\\\b.exe\""));
         },
         incompleto},
        {"archivo con fin de línea después de .exe",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"InstalarPuntoDeVenta-1.exe\\n\"")); },
         incompleto},
        {"archivo sin nada entre el prefijo y .exe",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"InstalarPuntoDeVenta-.exe\"")); },
         incompleto},
        {"archivo con otro prefijo",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("archivo", "\"instalarPuntoDeVenta-1.exe\"")); },
         incompleto},
        {"sha256 en mayúsculas",
         [&](Corrida& c) {
             std::string h = prueba::huellaDe(inst);
             // toupper is undefined for negative values other than EOF, hence the step through
             // unsigned char. The result is the same digest in capitals, and it is refused: only
             // lower case is accepted.
             for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             c.canal.firmarManifiesto(c.claves.privada, con("sha256", "\"" + h + "\""));
         },
         incompleto},
        {"sha256 de 63 dígitos",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada, con("sha256", "\"" + prueba::huellaDe(inst).substr(1) + "\""));
         },
         incompleto},
        {"sha256 con fin de línea",
         [&](Corrida& c) {
             // The JSON escape becomes a real line end after 64 good digits. A pattern whose end
             // mark tolerates a final line break would let it through.
             c.canal.firmarManifiesto(c.claves.privada, con("sha256", "\"" + prueba::huellaDe(inst) + "\\n\""));
         },
         incompleto},
        {"tamano 0", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "0")); }, incompleto},
        {"tamano negativo", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "-5000")); },
         incompleto},
        {"tamano de 2^30 + 1",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "1073741825")); }, incompleto},
        {"sin tamano", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, sin("tamano")); }, incompleto},
        {"tamano de 2^30",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("tamano", "1073741824")); }, hayNueva},
        {"archivo de 40 caracteres",
         [&](Corrida& c) {
             c.canal.firmarManifiesto(c.claves.privada,
                                      con("archivo", "\"InstalarPuntoDeVenta-" + std::string(38, 'A') + "._.exe\""));
         },
         hayNueva},
        {"claves en otra caja de letras y claves de más",
         [&](Corrida& c) {
             // Member names match without regard to case: each gets a capital first letter, so
             // "sha256" becomes "Sha256". "SHA256" then repeats the same digest under another
             // spelling, and "notas" is an unknown member with nested values, which is ignored.
             auto m = miembrosBuenos(inst);
             for (auto& [k, v] : m) k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
             m.emplace_back("SHA256", "\"" + prueba::huellaDe(inst) + "\"");
             m.emplace_back("notas", "{\"a\": [1, 2]}");
             c.canal.firmarManifiesto(c.claves.privada, manifiesto(m));
         },
         hayNueva},
        {"sin caja", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, sin("caja")); },
         "El instalador publicado no dice qué versión de la caja trae: no se actualiza."},
        {"caja vacía", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("caja", "\"\"")); },
         "El instalador publicado no dice qué versión de la caja trae: no se actualiza."},
        {"caja igual a la propia", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("caja", "\"0.3.1\"")); },
         "Al día: el programa de la caja ya es la versión 0.3.1."},
        {"caja igual salvo un .0 de más",
         [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("caja", "\" 0.3.1.0 \"")); },
         "Al día: el programa de la caja ya es la versión 0.3.1."},
        {"caja más vieja", [&](Corrida& c) { c.canal.firmarManifiesto(c.claves.privada, con("caja", "\"0.2.9\"")); },
         "Al día: el programa de la caja ya es la versión 0.3.1."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // A new channel, key pair and folder for each row, so an answer replaced in one case
        // cannot leak into the next.
        Corrida c;
        caso.preparar(c);
        auto r = c.revisar(true);
        std::string obtenido = textoDe(r);
        // What follows the colon is the parser's own description, which the test does not fix.
        if (caso.esperado.ends_with(": "))
            EXPECT_EQ(obtenido.substr(0, caso.esperado.size()), caso.esperado) << obtenido;
        else
            EXPECT_EQ(obtenido, caso.esperado);
        // Whatever the verdict, a check touches nothing on disk and asks for nothing else.
        EXPECT_FALSE(fs::exists(ruta(c.carpeta())));
        for (const auto& p : c.canal.pedidos()) EXPECT_TRUE(p == "/version.json" || p == "/version.json.firma") << p;
    }
}

TEST(Manifiesto, LosErroresDelClienteQuedanComoCausa) {
    Corrida c;
    // The port is expected to have nobody listening, so the connection itself fails and no HTTP
    // status is involved.
    c.a.canal = "http://127.0.0.1:" + std::to_string(prueba::puertoLibre());
    auto r = c.revisar(true);
    ASSERT_FALSE(r);
    const std::string t = r.error().texto();
    EXPECT_EQ(t.rfind("no se pudo preguntar por versiones nuevas: ", 0), 0u) << t;
    EXPECT_NE(t.find("/version.json"), std::string::npos) << t;
    // The client's network error, with the system's short reason at the end.
    Error red = r.error();
    while (red && !red.esDeRed()) red = red.causa();
    // The loop above walks down the causes until one is a network error. Stopping here if there
    // was none keeps the next line from asking an empty error for its cause.
    ASSERT_TRUE(red) << t;
    const std::string motivo = red.causa().texto();
    // Needed for the next check to mean anything, because any text ends with an empty string.
    EXPECT_FALSE(motivo.empty());
    EXPECT_EQ(t.substr(t.size() - motivo.size()), motivo) << t;
    // The client's error is kept whole as the cause.
    EXPECT_EQ(r.error().causa().texto(), t.substr(std::string("no se pudo preguntar por versiones nuevas: ").size()));
}

TEST(Bajar, VerificaGuardaYArranca) {
    Corrida c;
    c.publicar();
    auto [codigo, salida] = c.correr();
    EXPECT_EQ(codigo, 0);
    EXPECT_EQ(salida, instalando + "\n");
    ASSERT_EQ(c.arrancados.size(), 1u);
    EXPECT_EQ(c.arrancados[0].first, c.destino());
    // This digest was recorded by the callback, so it proves that the file was whole when the
    // installer was started, not just at the end of the run.
    EXPECT_EQ(c.arrancados[0].second, prueba::huellaDe(c.instalador));
    EXPECT_EQ(prueba::leer(c.destino()), c.instalador);
    // The exact listing also shows what is gone: no ".parcial" file and no record of a pending
    // installation.
    EXPECT_EQ(prueba::archivosEn(c.carpeta()), (std::vector<std::string>{"InstalarPuntoDeVenta-0.4.0.exe",
                                                                         "actualizar-caja.log"}));
    // The installer is asked for below the channel, without the no-cache header.
    auto cabezas = c.canal.cabezas();
    // Manifest, signature and installer, in that order, which is why index 2 below is the
    // download. The check must stop the test, or a shorter list would be read out of bounds.
    ASSERT_EQ(cabezas.size(), 3u);
    EXPECT_EQ(cabezas[2].rfind("GET /" + archivo + " HTTP/1.1\r\n", 0), 0u) << cabezas[2];
    EXPECT_EQ(cabezas[2].find("Cache-Control"), std::string::npos) << cabezas[2];

    // A later run with the same publication uses the same file again, with no request for it.
    Corrida otra;
    // Shares the folder and the key but has a channel and a record of starts of its own. The pair
    // has to be copied before publicar, which signs with it, and the updater's key must follow, or
    // the manifest would be refused.
    otra.a.carpeta = c.a.carpeta;
    otra.claves = c.claves;
    otra.a.clave = c.claves.publica;
    otra.publicar();
    EXPECT_EQ(textoDe(otra.revisar()), instalando);
    EXPECT_FALSE(otra.canal.pidio("/" + archivo));
    EXPECT_EQ(otra.arrancados.size(), 1u);
}

TEST(Bajar, LoQueLlegaDebeSerLoDelManifiesto) {
    // Equal to what Corrida publishes, so each row differs from the signed size and digest only in
    // the way its name says.
    const std::string inst = instaladorDePrueba();
    struct Caso {
        std::string nombre;
        std::string servido;  // the body sent for the installer; empty: a raw answer below
        std::string crudo;
        std::string esperado;
    } casos[] = {
        {"un byte de más", inst + "x", "", noCoincide},
        {"un byte de menos", inst.substr(1), "", noCoincide},
        {"mismo tamaño, otro contenido", std::string(inst.size(), 'z'), "", noCoincide},
        {"mucho más de lo anunciado", inst + std::string(3 << 20, 'y'), "", noCoincide},
        {"contesta 404", "", ServidorCrudo::respuesta("404 Not Found", "no"),
         "no se pudo bajar la versión 0.4.0: contestó 404 Not Found"},
        {"contesta 206 con el cuerpo correcto", "", ServidorCrudo::respuesta("206 Partial Content", inst),
         "no se pudo bajar la versión 0.4.0: contestó 206 Partial Content"},
        {"la conexión se corta a la mitad", "",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(inst.size()) + "\r\n\r\n" + inst.substr(0, 2000),
         "no se pudo bajar la versión 0.4.0: pedido a "},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Corrida c;
        c.publicar();
        // publicar has already signed a manifest for the right installer; replacing only the
        // served file or the answer makes the two disagree. Empty strings mark the way of serving
        // that a row does not use.
        if (!caso.servido.empty()) c.canal.poner(archivo, caso.servido);
        if (!caso.crudo.empty()) c.canal.responder("/" + archivo, caso.crudo);
        auto [codigo, salida] = c.correr();
        EXPECT_EQ(codigo, 1);
        const std::string prefijo = "No se pudo actualizar el programa de la caja: " + caso.esperado;
        EXPECT_EQ(salida.substr(0, prefijo.size()), prefijo) << salida;
        // The row for the cut connection ends in a space because the address that follows has a
        // port that varies; that one is checked only as a prefix.
        if (!caso.esperado.ends_with(" ")) {
            EXPECT_EQ(salida, prefijo + "\n");
        }
        EXPECT_TRUE(c.arrancados.empty());
        // Nothing but the log: no partial file, no installer.
        EXPECT_EQ(prueba::archivosEn(c.carpeta()), std::vector<std::string>{"actualizar-caja.log"});
    }
}

TEST(Bajar, OtroContenidoConElMismoNombreSeBajaDeNuevo) {
    Corrida c;
    c.publicar();
    // crearCarpetas returns an error, so false means success. The mode gives access to the owner
    // alone.
    ASSERT_FALSE(crearCarpetas(c.carpeta(), 0700));
    // Right name, wrong content: the digest decides whether a file can be used again, not its
    // name.
    prueba::escribir(c.destino(), "otro instalador");
    // Leftovers of an interrupted download must neither block the new one nor end up in it. The
    // checks below want the exact installer content and no partial file.
    prueba::escribir(c.destino() + ".parcial", "restos");
    EXPECT_EQ(textoDe(c.revisar()), instalando);
    EXPECT_TRUE(c.canal.pidio("/" + archivo));
    EXPECT_EQ(prueba::leer(c.destino()), c.instalador);
    EXPECT_FALSE(fs::exists(ruta(c.destino() + ".parcial")));
    ASSERT_EQ(c.arrancados.size(), 1u);
}

TEST(Bajar, ElInstaladorYaBajadoSeUsaSinPedirlo) {
    Corrida c;
    c.publicar();
    ASSERT_FALSE(crearCarpetas(c.carpeta(), 0700));
    prueba::escribir(c.destino(), c.instalador);
    // An older installer, to show that the cleaning also happens when nothing has to be
    // downloaded.
    prueba::escribir(unir(c.carpeta(), "InstalarPuntoDeVenta-0.3.9.exe"), "viejo");
    // The channel would now serve something else: it must not be asked.
    c.canal.poner(archivo, "cambiado");
    EXPECT_EQ(textoDe(c.revisar()), instalando);
    EXPECT_FALSE(c.canal.pidio("/" + archivo));
    // Just the installer: the old one is gone, and there is no log because revisar does not write
    // it.
    EXPECT_EQ(prueba::archivosEn(c.carpeta()), std::vector<std::string>{archivo});
    ASSERT_EQ(c.arrancados.size(), 1u);
}

TEST(Bajar, LimpiezaDeLaCarpeta) {
    Corrida c;
    c.publicar();
    // Files are kept by their ending, which is compared with its case: "otro.log" and even ".log"
    // stay, while "MAYUSCULAS.LOG", "log" and "notas.txt" go, as do the older installer and its
    // partial file.
    ASSERT_FALSE(crearCarpetas(c.carpeta(), 0700));
    for (std::string n : {"actualizar-caja.log", "otro.log", "MAYUSCULAS.LOG", "InstalarPuntoDeVenta-0.3.9.exe",
                          "InstalarPuntoDeVenta-0.3.9.exe.parcial", "notas.txt", "log", ".log"})
        prueba::escribir(unir(c.carpeta(), n), "x");
    // Folders are removed only when empty. "vacia" disappears, while "llena" survives with its
    // content, so the cleaning does not go down into folders and its failure there does not stop
    // the run.
    fs::create_directory(ruta(unir(c.carpeta(), "vacia")));
    fs::create_directory(ruta(unir(c.carpeta(), "llena")));
    prueba::escribir(unir(c.carpeta(), unir("llena", "adentro")), "x");
    EXPECT_EQ(textoDe(c.revisar()), instalando);
    // The installer and the logs stay; a folder that cannot be removed is left as it is.
    EXPECT_EQ(prueba::archivosEn(c.carpeta()),
              (std::vector<std::string>{".log", archivo, "actualizar-caja.log", "llena", "otro.log"}));

    // The same rules when called alone, on a folder that does not exist.
    limpiarOtrasDescargas(c.programa / "no-existe", archivo);
}

TEST(Bajar, SoloRevisarNoTocaNada) {
    Corrida c;
    c.publicar();
    ASSERT_FALSE(crearCarpetas(c.carpeta(), 0700));
    // Would be deleted by a full run, so its survival shows that a check alone skips the cleaning
    // too.
    prueba::escribir(unir(c.carpeta(), "InstalarPuntoDeVenta-0.3.9.exe"), "viejo");
    auto [codigo, salida] = c.correr(true);
    EXPECT_EQ(codigo, 0);
    // hayNueva and not instalando: the same publication gives a different message when the run may
    // only look. The log line is still written, as the listing below shows.
    EXPECT_EQ(salida, hayNueva + "\n");
    EXPECT_FALSE(c.canal.pidio("/" + archivo));
    EXPECT_TRUE(c.arrancados.empty());
    EXPECT_EQ(prueba::archivosEn(c.carpeta()),
              (std::vector<std::string>{"InstalarPuntoDeVenta-0.3.9.exe", "actualizar-caja.log"}));

    // Up to date: nothing but the log either.
    Corrida d;
    d.publicar("0.3.1");
    auto [codigo2, salida2] = d.correr();
    EXPECT_EQ(codigo2, 0);
    EXPECT_EQ(salida2, "Al día: el programa de la caja ya es la versión 0.3.1.\n");
    EXPECT_EQ(prueba::archivosEn(d.carpeta()), std::vector<std::string>{"actualizar-caja.log"});
    EXPECT_TRUE(d.arrancados.empty());
}

// Each row sets one limit to 800 ms and leaves the other far too long to matter, so each is shown
// to cut the download by itself.
TEST(Bajar, PlazoYLimiteCortanLaDescargaSinDejarParcial) {
    struct Caso {
        const char* nombre;
        std::chrono::milliseconds plazoDeLaCorrida, limiteDelPedido;
    } casos[] = {
        {"plazo de la corrida", 800ms, 20min},
        {"límite de cada pedido", 60s, 800ms},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Corrida c;
        c.publicar();
        // The channel's files, but the installer stops after a few bytes.
        ServidorCrudo lento([&](const std::string& cabeza, ServidorCrudo::Conexion& con) {
            std::string r = prueba::rutaDe(cabeza);
            if (r == "/" + archivo) {
                // Announces 5000 bytes and sends three, so the client has to go on waiting for the
                // rest.
                con.enviar("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nabc");
                // Keeps the connection open. Closing it here would end the download as a broken
                // connection and not as a timeout.
                con.esperar(60s);
                return;
            }
            // The manifest and signature come straight from the files of c's channel, so they
            // verify as usual and only the installer stalls. substr(1) drops the leading slash of
            // the request path.
            con.enviar(ServidorCrudo::respuesta("200 OK", prueba::leer(c.canal.carpeta() + "/" + r.substr(1))));
        });
        // Set after publicar, which still writes to the original channel; only the updater is sent
        // to the slow server.
        c.a.canal = lento.base();
        c.a.clienteWeb.limite = caso.limiteDelPedido;
        auto inicio = std::chrono::steady_clock::now();
        auto r = c.revisar(false, caso.plazoDeLaCorrida);
        // Far below the 60 seconds that the server would hold on, so it was the client that gave
        // up. The margin over 800 ms leaves room for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
        ASSERT_FALSE(r);
        const std::string t = r.error().texto();
        EXPECT_EQ(t.rfind("no se pudo bajar la versión 0.4.0: ", 0), 0u) << t;
        EXPECT_NE(t.find("se agotó el tiempo de espera"), std::string::npos) << t;
        EXPECT_EQ(prueba::archivosEn(c.carpeta()), std::vector<std::string>{});
        EXPECT_TRUE(c.arrancados.empty());
    }
}

TEST(Bajar, ElInstaladorQueNoArranca) {
    Corrida c;
    c.publicar();
    // The fake start returns this after noting the call, so the single start expected below means
    // that it was tried once and not repeated.
    c.errorAlArrancar = Error::nuevo("acceso denegado");
    auto [codigo, salida] = c.correr();
    EXPECT_EQ(codigo, 1);
    EXPECT_EQ(salida, "No se pudo actualizar el programa de la caja: no se pudo arrancar el instalador: acceso denegado\n");
    EXPECT_EQ(c.arrancados.size(), 1u);
}

TEST(Registro, UnaLineaPorCorridaAlFinalDelLog) {
    Corrida c;
    c.publicar("0.3.1");
    ASSERT_FALSE(crearCarpetas(c.carpeta(), 0700));
    // A line already there shows that the runs append to the log and do not start it anew.
    prueba::escribir(unir(c.carpeta(), "actualizar-caja.log"), "línea anterior\n");
    EXPECT_EQ(c.correr().first, 0);
    // Replaces the manifest and leaves the earlier signature, so this run fails on the signature
    // before the empty object is ever judged incomplete.
    c.canal.poner("version.json", "{}");
    EXPECT_EQ(c.correr().first, 1);
    std::string log = prueba::leer(unir(c.carpeta(), "actualizar-caja.log"));
    std::regex forma(
        "línea anterior\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Al día: el programa de la caja ya es la versión 0\\.3\\.1\\.\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  No se pudo actualizar el programa de la caja: la firma de la "
        "actualización no es válida: no se instala\n");
    // regex_match must cover the whole file, so an extra line or a second entry for one run would
    // fail. Only the digits of the date and time are left open.
    EXPECT_TRUE(std::regex_match(log, forma)) << log;
}

TEST(Registro, SinCarpetaElMensajeIgualSaleYNoHayLog) {
    Corrida c;
    c.publicar("0.3.1");
    // A file where a folder of the path should be: no folder can be made there.
    prueba::escribir(c.programa / "archivo", "x");
    // Its parent is a plain file, so creating the folder fails on any system and whatever the
    // user's rights, with no need to change permissions.
    c.a.carpeta = unir(c.programa / "archivo", "actualizaciones");
    auto [codigo, salida] = c.correr();
    // Not being able to write the log neither changes the exit code nor hides the message.
    EXPECT_EQ(codigo, 0);
    EXPECT_EQ(salida, "Al día: el programa de la caja ya es la versión 0.3.1.\n");
    EXPECT_EQ(prueba::archivosEn(c.programa.ruta()), std::vector<std::string>{"archivo"});

    // And a download there fails with the folder's error, still reported.
    Corrida d;
    d.publicar();
    prueba::escribir(d.programa / "archivo", "x");
    d.a.carpeta = unir(d.programa / "archivo", "actualizaciones");
    auto [codigo2, salida2] = d.correr();
    // Here the folder is needed for the download itself, so the same obstacle becomes a failure.
    // The end of the message comes from the system, so only its beginning is compared.
    EXPECT_EQ(codigo2, 1);
    EXPECT_EQ(salida2.rfind("No se pudo actualizar el programa de la caja: no se pudo bajar la versión 0.4.0: ", 0), 0u)
        << salida2;
}

TEST(Bajar, HuellaDeArchivo) {
    CarpetaTemporal t;
    prueba::escribir(t / "grande", instaladorDePrueba(3 << 20));
    // An empty file has a real digest, while an empty text as the result means that the file could
    // not be read. The rows keep the two apart, so that a missing file is never taken for an empty
    // one.
    prueba::escribir(t / "vacio", "");
    struct Caso {
        std::string ruta, huella;
    } casos[] = {
        {t / "grande", prueba::huellaDe(instaladorDePrueba(3 << 20))},
        {t / "vacio", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {t / "no-existe", ""},
        {t.ruta(), ""},  // a folder cannot be read to its end
    };
    for (const auto& c : casos) EXPECT_EQ(huellaDeArchivo(c.ruta), c.huella) << c.ruta;
}

// With the window open the run downloads and verifies, installs nothing, and
// leaves the signed manifest beside the installer; the window on its way out
// (or the log-on task once the window is closed) installs it.
TEST(Pendiente, EsperaALaVentanaYSeInstalaAlCerrarla) {
    Corrida c;
    bool abierta = true;
    // Captured by reference, so the test can close the window later by changing the variable.
    // instalarPendiente(true) respects this answer; instalarPendiente(false) goes ahead while it
    // still says open, because then it is the closing window itself that calls.
    c.a.ventanaAbierta = [&abierta] { return abierta; };
    c.publicar();
    const std::string espera =
        "La versión 0.4.0 del programa de la caja está bajada y verificada: se instalará al cerrar la ventana de la "
        "caja o al iniciar la próxima sesión (aquí está la 0.3.1).";
    EXPECT_EQ(textoDe(c.revisar()), espera);
    EXPECT_TRUE(c.arrancados.empty());
    EXPECT_TRUE(c.a.hayPendiente());
    // The manifest is kept together with its signature, so that the whole check can be repeated at
    // installation time without asking the channel.
    EXPECT_EQ(prueba::archivosEn(c.carpeta()),
              (std::vector<std::string>{archivo, "pendiente.json", "pendiente.json.firma"}));

    // The log-on task while the window is still open: it keeps waiting.
    EXPECT_EQ(textoDe(c.a.instalarPendiente(true)), espera);
    EXPECT_TRUE(c.arrancados.empty());

    // The window, closing.
    EXPECT_EQ(textoDe(c.a.instalarPendiente(false)), instalando);
    ASSERT_EQ(c.arrancados.size(), 1u);
    EXPECT_EQ(c.arrancados[0].first, c.destino());
    EXPECT_EQ(c.arrancados[0].second, prueba::huellaDe(c.instalador));
    // The record is dropped once the installer has started, so a later call does not start it
    // again.
    EXPECT_FALSE(c.a.hayPendiente());
    // Nothing waits any more: nothing to say.
    EXPECT_EQ(textoDe(c.a.instalarPendiente(true)), "");

    // Once the window is closed, the log-on task installs what waits.
    abierta = true;
    // The updater still reports 0.3.1 as its own version, as the fake start changes nothing, so
    // the same publication counts as new and waits again.
    EXPECT_EQ(textoDe(c.revisar()), espera);
    abierta = false;
    EXPECT_EQ(textoDe(c.a.instalarPendiente(true)), instalando);
    EXPECT_EQ(c.arrancados.size(), 2u);
}

// What waits is checked again before it starts: a changed installer, a
// changed manifest, or a version that is no longer newer, start nothing and
// are forgotten.
TEST(Pendiente, SeVerificaOtraVezAntesDeArrancar) {
    // Each row damages one thing after a good download has been left waiting, so the verdict comes
    // from the second check and not from the first.
    struct Caso {
        std::string nombre;
        std::function<void(Corrida&)> estropear;
        std::string esperado;
    } casos[] = {
        {"instalador cambiado", [](Corrida& c) { prueba::escribir(c.destino(), "otro"); },
         "el instalador bajado cambió antes de instalarse: no se instala"},
        {"manifiesto cambiado",
         [](Corrida& c) {
             std::string m = prueba::leer(unir(c.carpeta(), archivoPendiente));
             // Swaps five characters for five, so the text is still well-formed JSON and only the
             // signature can object. Were "0.4.0" not found, replace would throw and the test
             // would fail loudly.
             m.replace(m.find("0.4.0"), 5, "0.4.1");
             prueba::escribir(unir(c.carpeta(), archivoPendiente), m);
         },
         "la versión bajada no se instala: " + firmaMala},
        {"sin firma", [](Corrida& c) { fs::remove(ruta(unir(c.carpeta(), firmaPendiente))); },
         "la versión bajada no se instala: " + firmaMala},
        {"ya instalada", [](Corrida& c) { c.a.versionActual = "0.4.0"; },
         "Al día: el programa de la caja ya es la versión 0.4.0."},
    };
    for (auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Corrida c;
        c.a.ventanaAbierta = [] { return true; };
        c.publicar();
        // The wait must really exist before it is damaged, or the checks below could pass with
        // nothing pending.
        ASSERT_TRUE(c.revisar());
        caso.estropear(c);
        EXPECT_EQ(textoDe(c.a.instalarPendiente(false)), caso.esperado);
        EXPECT_TRUE(c.arrancados.empty());
        // Refused or out of date, it is forgotten all the same; otherwise each log-on would meet
        // the same failure again.
        EXPECT_FALSE(c.a.hayPendiente());
    }
}

// The daily run with the window closed installs at once and forgets an older wait.
TEST(Pendiente, LaCorridaConLaVentanaCerradaInstalaYOlvidaLaEspera) {
    Corrida c;
    bool abierta = true;
    c.a.ventanaAbierta = [&abierta] { return abierta; };
    c.publicar();
    // Leaves a wait behind on purpose, so that the last check shows it being cleared by an
    // ordinary run and not by instalarPendiente.
    ASSERT_TRUE(c.revisar());
    abierta = false;
    EXPECT_EQ(textoDe(c.revisar()), instalando);
    EXPECT_EQ(c.arrancados.size(), 1u);
    EXPECT_FALSE(c.a.hayPendiente());
}

// What the installer wrote on its last success counts when it is lower: a
// failed installation is tried again. Anything but a version is no record.
TEST(Versiones, LaInstaladaEsLaMenorConLoQueAnotoElInstalador) {
    // A record of "0.3.0" beats the program's own 0.3.1, so 0.3.1 is offered again; "0.4.0" is
    // higher and changes nothing. "0.x" and the hundred digits must be rejected before comparing:
    // an unreadable part counts as -1, which would make them look lower and be taken as the
    // installed version.
    const std::pair<std::string, std::string> casos[] = {
        {"", "0.3.1"},      {"0.3.0", "0.3.0"}, {" 0.3.0\r\n", "0.3.0"}, {"0.4.0", "0.3.1"},
        {"0.3.1", "0.3.1"}, {"basura", "0.3.1"}, {"0.x", "0.3.1"},       {std::string(100, '1'), "0.3.1"},
    };
    for (const auto& [registrada, esperada] : casos)
        EXPECT_EQ(versionInstalada("0.3.1", registrada), esperada) << "registrada: " << registrada;
}
