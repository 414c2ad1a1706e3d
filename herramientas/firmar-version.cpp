// firmar-version: what a release manager needs to publish a version on the
// update channel.
//
//   firmar-version clave CARPETA
//   firmar-version publicar INSTALADOR VERSION CAJA CLAVE-PRIVADA CARPETA-DEL-CANAL
//   firmar-version revisar CARPETA-DEL-CANAL CLAVE-PUBLICA
//   firmar-version publica CLAVE-PRIVADA [FUENTE]
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "actualizacion/actualizar.h"
#include "actualizacion/firma.h"
#include "base/formato.h"
#include "base/json.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "servicio/servidor.h"

using namespace pdv;
namespace fs = std::filesystem;

namespace {

const char* uso =
    "Uso:\n"
    "  firmar-version clave CARPETA\n"
    "      hace un par de claves nuevo: CARPETA/clave-privada (solo para su dueño, no se comparte)\n"
    "      y CARPETA/clave-publica.txt; escribe la clave pública tal como la toma la compilación\n"
    "      (PUNTODEVENTA_CLAVE_ACTUALIZACION).\n"
    "  firmar-version publicar INSTALADOR VERSION CAJA CLAVE-PRIVADA CARPETA-DEL-CANAL\n"
    "      copia el instalador a la carpeta del canal y escribe version.json y version.json.firma.\n"
    "      VERSION es la de la publicación; CAJA, la versión del programa de la caja que trae.\n"
    "  firmar-version revisar CARPETA-DEL-CANAL CLAVE-PUBLICA\n"
    "      revisa el canal como lo hará el programa; CLAVE-PUBLICA es el texto de 44 caracteres\n"
    "      o un archivo que lo tenga.\n"
    "  firmar-version publica CLAVE-PRIVADA [FUENTE]\n"
    "      escribe la clave pública de esa clave privada; con FUENTE, escribe además el archivo de C++\n"
    "      con el que la compilación de publicación la lleva dentro (PUNTODEVENTA_CLAVE_PRIVADA).\n";

const char* nombrePrivada = "clave-privada";
const char* nombrePublica = "clave-publica.txt";

int fallar(const std::string& texto) {
    escribirError("firmar-version: " + texto + "\n");
    return 1;
}

std::string sinBlancos(std::string s) {
    auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blanco(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blanco(s[i])) ++i;
    return s.substr(i);
}

// A file written beside its final name and renamed into place, so that the
// channel never serves half a file.
Error escribirEnSuLugar(const std::string& destino, std::string_view datos, unsigned modo) {
    std::string temporal = destino + ".nuevo";
    if (Error e = escribirArchivo(temporal, datos, modo)) return e;
    if (Error e = reemplazarArchivo(temporal, destino)) {
        std::error_code ec;
        fs::remove(ruta(temporal), ec);
        return e;
    }
    return {};
}

Resultado<std::string> leerClavePrivada(const std::string& archivo) {
    auto texto = leerArchivo(archivo);
    if (!texto) return errorf("no se pudo leer la clave privada: %w", texto.error());
    auto clave = deBase64Estricto(sinBlancos(*texto));
    // The last 32 bytes are the public half: a key that signs must verify its own signature.
    if (!clave || clave->size() != 64 ||
        !firmaValida(clave->substr(32), firmar(*clave, "prueba"), "prueba"))
        return errorf("%s no es una clave privada de firmar-version clave", archivo);
    return *clave;
}

Resultado<std::string> leerClavePublica(const std::string& textoOArchivo) {
    std::string texto = textoOArchivo;
    std::error_code ec;
    if (fs::is_regular_file(ruta(textoOArchivo), ec)) {
        auto t = leerArchivo(textoOArchivo);
        if (!t) return errorf("no se pudo leer la clave pública: %w", t.error());
        texto = *t;
    }
    auto clave = deBase64Estricto(sinBlancos(texto));
    if (!clave || clave->size() != 32)
        return errorf("%q no es una clave pública: se esperan 44 caracteres de Base64 (o un archivo que los tenga)",
                      textoOArchivo);
    return *clave;
}

int clave(const std::vector<std::string>& a) {
    if (a.size() != 1) return fallar(std::string("clave lleva una carpeta.\n") + uso);
    const std::string& carpeta = a[0];
    const std::string privada = unir(carpeta, nombrePrivada);
    std::error_code ec;
    if (fs::exists(ruta(privada), ec))
        return fallar(fmt("ya hay una clave privada en %s; no se reemplaza (las cajas instaladas solo aceptan la que "
                          "ya tienen)",
                          privada));
    if (Error e = crearCarpetas(carpeta, 0700)) return fallar(e.texto());
    ParDeClaves par = nuevoParDeClaves();
    bool yaExiste = false;
    if (Error e = escribirArchivoNuevo(privada, aBase64(par.privada) + "\n", yaExiste, 0600)) return fallar(e.texto());
    std::string publica = aBase64(par.publica);
    if (Error e = escribirArchivo(unir(carpeta, nombrePublica), publica + "\n", 0644)) return fallar(e.texto());
    escribirSalida(publica + "\n");
    return 0;
}

int publicar(const std::vector<std::string>& a) {
    if (a.size() != 5) return fallar(std::string("publicar lleva cinco argumentos.\n") + uso);
    const std::string &instalador = a[0], &version = a[1], &caja = a[2], &archivoDeClave = a[3], &canal = a[4];
    const std::string nombre = texto(ruta(instalador).filename());
    if (!nombreDeInstaladorValido(nombre))
        return fallar(fmt("el instalador se llama %q, y el programa solo baja nombres como "
                          "InstalarPuntoDeVenta-1.2.3.exe (después del guion, de 1 a 40 letras sin acentos, dígitos, "
                          "'.', '_' o '-', y .exe en minúsculas)",
                          nombre));
    if (sinBlancos(version).empty()) return fallar("falta la versión de la publicación");
    if (sinBlancos(caja).empty()) return fallar("falta la versión del programa de la caja que trae el instalador");
    if (!versionMasNueva(caja, "0")) return fallar(fmt("%q no es una versión de la caja (se espera algo como 0.3.2)", caja));
    auto privada = leerClavePrivada(archivoDeClave);
    if (!privada) return fallar(privada.error().texto());

    std::error_code ec;
    if (!fs::is_regular_file(ruta(instalador), ec)) return fallar(fmt("no se encuentra el instalador %s", instalador));
    auto tamano = static_cast<std::int64_t>(fs::file_size(ruta(instalador), ec));
    if (ec) return fallar(fmt("no se pudo leer el instalador %s: %s", instalador, textoDelSistema(ec)));
    if (tamano < 1 || tamano > tamanoMaximoDelInstalador)
        return fallar(fmt("el instalador tiene %d bytes; debe tener entre 1 y %d", tamano, tamanoMaximoDelInstalador));
    std::string huella = huellaDeArchivo(instalador);
    if (huella.empty()) return fallar(fmt("no se pudo leer el instalador %s", instalador));

    if (Error e = crearCarpetas(canal, 0755)) return fallar(e.texto());
    const std::string copia = unir(canal, nombre);
    if (!fs::equivalent(ruta(instalador), ruta(copia), ec)) {
        const std::string temporal = copia + ".nuevo";
        fs::copy_file(ruta(instalador), ruta(temporal), fs::copy_options::overwrite_existing, ec);
        if (ec) return fallar(fmt("no se pudo copiar el instalador a %s: %s", canal, textoDelSistema(ec)));
        if (Error e = reemplazarArchivo(temporal, copia)) return fallar(e.texto());
    }
    // What the channel serves is what was signed.
    if (huellaDeArchivo(copia) != huella) return fallar(fmt("el instalador cambió mientras se copiaba a %s", canal));

    manifiestoPublicado m;
    m.Version = sinBlancos(version);
    m.Archivo = nombre;
    m.Sha256 = huella;
    m.Tamano = tamano;
    m.Caja = sinBlancos(caja);
    std::string datos = json::escribirArchivo(m);
    std::string firma = aBase64(firmar(*privada, datos)) + "\n";
    // The signature first: between the two renames an old manifest meets a
    // new signature and is refused, never the other way round.
    if (Error e = escribirEnSuLugar(unir(canal, "version.json.firma"), firma, 0644)) return fallar(e.texto());
    if (Error e = escribirEnSuLugar(unir(canal, "version.json"), datos, 0644)) return fallar(e.texto());
    escribirSalida(fmt("Publicada la versión %s (caja %s) en %s: %s, %d bytes, sha256 %s.\n", m.Version, m.Caja, canal,
                       nombre, tamano, huella));
    return 0;
}

int revisar(const std::vector<std::string>& a) {
    if (a.size() != 2) return fallar(std::string("revisar lleva dos argumentos.\n") + uso);
    const std::string& canal = a[0];
    auto clave = leerClavePublica(a[1]);
    if (!clave) return fallar(clave.error().texto());

    // The same byte limits and checks as the update run.
    auto leerHasta = [](const std::string& archivo, std::size_t limite) -> Resultado<std::string> {
        std::ifstream f(ruta(archivo), std::ios::binary);
        if (!f) return errorf("no se encuentra %s", archivo);
        std::string d(limite, '\0');
        f.read(d.data(), static_cast<std::streamsize>(limite));
        d.resize(static_cast<std::size_t>(f.gcount()));
        return d;
    };
    auto datos = leerHasta(unir(canal, "version.json"), limiteDelManifiesto);
    if (!datos) return fallar(datos.error().texto());
    auto firma = leerHasta(unir(canal, "version.json.firma"), limiteDeLaFirma);
    if (!firma) return fallar(firma.error().texto());
    auto m = leerManifiesto(*datos, *firma, *clave);
    if (!m) return fallar(m.error().texto());
    if (m->Caja.empty()) return fallar("el manifiesto no dice qué versión de la caja trae: las cajas no se actualizan");

    const std::string instalador = unir(canal, m->Archivo);
    std::error_code ec;
    if (!fs::is_regular_file(ruta(instalador), ec)) return fallar(fmt("no se encuentra el instalador %s", instalador));
    auto tamano = fs::file_size(ruta(instalador), ec);
    if (ec || tamano != static_cast<std::uintmax_t>(m->Tamano) || huellaDeArchivo(instalador) != m->Sha256)
        return fallar(fmt("el instalador %s no es el que dice el manifiesto firmado (tamaño o huella distintos)",
                          instalador));
    escribirSalida(fmt("El canal está bien: versión %s, caja %s, %s (%d bytes).\n", m->Version, m->Caja, m->Archivo,
                       m->Tamano));
    return 0;
}

// The public half of a private key, checked to belong to it, and, for a
// release build, the source that builds it into the program.
int publica(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return fallar(std::string("publica lleva la clave privada y, si se quiere, el archivo fuente.\n") + uso);
    auto privada = leerClavePrivada(a[0]);
    if (!privada) return fallar(privada.error().texto());
    std::string clave = aBase64(privada->substr(32));
    if (clave == claveDeDesarrollo)
        return fallar("esa es la clave de desarrollo del repositorio: no sirve para publicar");
    if (a.size() == 2) {
        std::string fuente = "// Made by the release build from the publisher's private key; only the public half.\n"
                             "namespace pdv {\n"
                             "const char* claveDeActualizacion() { return \"" + clave + "\"; }\n"
                             "}  // namespace pdv\n";
        if (Error e = escribirEnSuLugar(a[1], fuente, 0644)) return fallar(e.texto());
    }
    escribirSalida(clave + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    prepararProceso();
    auto args = argumentosDelPrograma(argc, argv);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "ayuda") {
        escribirError(uso);
        return args.empty() ? 2 : 0;
    }
    std::string orden = args[0];
    std::vector<std::string> resto(args.begin() + 1, args.end());
    if (orden == "clave") return clave(resto);
    if (orden == "publicar") return publicar(resto);
    if (orden == "revisar") return revisar(resto);
    if (orden == "publica") return publica(resto);
    escribirError(fmt("firmar-version: no conozco la orden %q.\n%s", orden, uso));
    return 2;
}
