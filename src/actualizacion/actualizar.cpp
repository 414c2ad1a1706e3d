/*
 * Brings the cash register's program up to date from a signed channel: it verifies a manifest,
 * compares versions, downloads the installer through a partial file, checks its digest and starts
 * it. One actualizacionDeCaja carries the settings and system calls of a run; revisar drives the
 * online path and instalarPendiente the offline one. The two meet in the folder: with the window
 * open, revisar leaves the signed manifest beside the installer, and instalarPendiente later
 * verifies both anew. Outcomes travel up as a message or an error, which correr and
 * correrPendiente turn into log lines and an exit code.
 */
#include "actualizacion/actualizar.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "actualizacion/firma.h"
#include "base/base64.h"
#include "base/formato.h"
#include "base/json.h"
#include "base/texto.h"
#include "base/version.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"

namespace pdv {

namespace {

using namespace std::chrono_literals;

// Applies to each request separately, while plazoDeLaCorrida bounds the whole run: the manifest,
// its signature and the installer share those 30 minutes.
constexpr auto limiteDePedido = std::chrono::milliseconds(20min);
constexpr auto plazoDeLaCorrida = 30min;

// Splits at every dot and keeps empty parts, so "1..2" gives "1", "" and "2", and the result has
// at least one element even for blank text. parteDeVersion later turns an empty part into -1,
// which is how a malformed version is noticed.
std::vector<std::string> partesDe(std::string_view version) {
    std::vector<std::string> partes;
    version = sinBlancos(version);
    for (;;) {
        auto p = version.find('.');
        partes.emplace_back(version.substr(0, p));
        if (p == std::string_view::npos) break;
        version.remove_prefix(p + 1);
    }
    return partes;
}

}  // namespace

const char* canalPorOmision() { return PUNTODEVENTA_CANAL; }

std::string carpetaDeActualizaciones() { return unir(carpetaDelPrograma(), "actualizaciones"); }

// ---- Versions ----

int parteDeVersion(const std::vector<std::string>& partes, std::size_t posicion) {
    // Missing parts count as zero, so "1.2" and "1.2.0" compare as equal.
    if (posicion >= partes.size()) return 0;
    std::string_view p = sinBlancos(partes[posicion]);
    bool negativo = false;
    if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
        negativo = p.front() == '-';
        p.remove_prefix(1);
    }
    if (p.empty()) return -1;
    long long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
        // One above INT_MAX is let through because the sign is applied later and -2147483648 is a
        // valid value. Testing after each digit also keeps v far from overflowing, however long
        // the text is.
        if (v > static_cast<long long>(INT_MAX) + 1) return -1;
    }
    if (negativo) v = -v;
    // Catches 2147483648 without a minus sign, which the loop lets pass.
    if (v > INT_MAX || v < INT_MIN) return -1;
    return static_cast<int>(v);
}

// Compares part by part as numbers, not as text: "1.10" is newer than "1.9" because 10 > 9 in the
// second part. The first difference decides, and equal versions are not newer. An unreadable part
// is worth -1, so "1.x" ranks below "1.0".
bool versionMasNueva(const std::string& candidata, const std::string& actual) {
    auto a = partesDe(candidata);
    auto b = partesDe(actual);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        int x = parteDeVersion(a, i);
        int y = parteDeVersion(b, i);
        if (x != y) return x > y;
    }
    return false;
}

// ---- The manifest ----

bool nombreDeInstaladorValido(std::string_view a) {
    // ^InstalarPuntoDeVenta-[0-9A-Za-z._-]{1,40}\.exe$, with nothing after ".exe".
    constexpr std::string_view prefijo = "InstalarPuntoDeVenta-", sufijo = ".exe";
    if (!a.starts_with(prefijo) || !a.ends_with(sufijo)) return false;
    // Sizes are unsigned, so this must hold before the subtraction in the next line, which would
    // otherwise wrap around.
    if (a.size() < prefijo.size() + sufijo.size()) return false;
    std::string_view medio = a.substr(prefijo.size(), a.size() - prefijo.size() - sufijo.size());
    if (medio.empty() || medio.size() > 40) return false;
    // No slash, backslash or colon passes, so the name can be appended to the folder and to the
    // channel and still name a direct child of each.
    return std::all_of(medio.begin(), medio.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Upper-case digits are refused because digests are compared as plain text with the lower-case
// form that huellaDeArchivo returns.
bool huellaValida(std::string_view h) {
    return h.size() == 64 &&
           std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Resultado<EncabezadoHttp> ClienteWeb::pedir(PedidoHttp pedido, const ReceptorHttp& receptor) const {
    // The request is a copy, so the caller's own is untouched; whatever limit it carried is
    // replaced.
    pedido.limite = limite;
    return pedirHttp(pedido, receptor);
}

Resultado<std::string> actualizacionDeCaja::traer(const Contexto& ctx, const std::string& url,
                                                  std::size_t limite) const {
    PedidoHttp p;
    p.url = url;
    p.encabezados = {{"Cache-Control", "no-cache"}};
    p.contexto = &ctx;
    std::string cuerpo;
    auto r = clienteWeb.pedir(p, {[](const EncabezadoHttp& e) { return e.estado == 200; },
                                  [&](std::string_view d) {
                                      // Takes only what still fits: with a limit of 4096 and 4000
                                      // bytes held, a block of 200 adds 96 and the receiver then
                                      // asks to stop. A longer body is cut without an error here;
                                      // a manifest cut this way fails its signature check
                                      // afterwards.
                                      cuerpo.append(d.substr(0, limite - cuerpo.size()));
                                      return cuerpo.size() < limite;
                                  }});
    if (!r) return r.error();
    if (r->estado != 200) return errorf("contestó %s", r->textoDeEstado);
    return cuerpo;
}

Resultado<manifiestoPublicado> actualizacionDeCaja::manifiesto(const Contexto& ctx) const {
    std::string datos, firma;
    return manifiesto(ctx, datos, firma);
}

Resultado<manifiestoPublicado> actualizacionDeCaja::manifiesto(const Contexto& ctx, std::string& datos,
                                                               std::string& firma) const {
    auto d = traer(ctx, canal + "/version.json", limiteDelManifiesto);
    if (!d) return errorf("no se pudo preguntar por versiones nuevas: %w", d.error());
    auto textoDeFirma = traer(ctx, canal + "/version.json.firma", limiteDeLaFirma);
    if (!textoDeFirma) return errorf("la versión publicada no trae firma: %w", textoDeFirma.error());
    // The outputs are filled only after both fetches succeed, but before verification: when
    // leerManifiesto fails they hold unverified bytes, so the caller must look at the result
    // first.
    datos = std::move(*d);
    firma = std::move(*textoDeFirma);
    return leerManifiesto(datos, firma, clave);
}

Resultado<manifiestoPublicado> leerManifiesto(std::string_view datos, std::string_view textoDeFirma,
                                              std::string_view clave) {
    // Nothing of the manifest is read before its exact bytes are verified.
    auto firma = deBase64Estricto(sinBlancos(textoDeFirma));
    // Blanks around the signature text are dropped, so a final line break does no harm, while
    // datos goes in untouched because the signature covers its exact bytes. The order of the test
    // matters too: *firma may be read only once decoding has succeeded.
    if (!firma || !firmaValida(clave, *firma, datos))
        return Error::nuevo("la firma de la actualización no es válida: no se instala");

    manifiestoPublicado m;
    if (Error e = json::leer(datos, m)) return errorf("el manifiesto de la actualización no se entiende: %w", e);
    // Caja is not required here, since revisar answers its absence with a message of its own. The
    // lower bound on Tamano lets bajar convert it to an unsigned number.
    if (m.Version.empty() || !nombreDeInstaladorValido(m.Archivo) || !huellaValida(m.Sha256) || m.Tamano < 1 ||
        m.Tamano > tamanoMaximoDelInstalador)
        return Error::nuevo("el manifiesto de la actualización viene incompleto");
    return m;
}

actualizacionDeCaja nuevaActualizacionDeCaja(const std::string& canal) {
    actualizacionDeCaja a;
    // A key that is not Base64 stays empty, and then no signature verifies.
    if (auto k = deBase64Estricto(claveDeActualizacion())) a.clave = *k;
    // Trailing slashes are then removed because each URL is built as the channel, one "/" and a
    // file name.
    a.canal = canal.empty() ? canalPorOmision() : canal;
    while (!a.canal.empty() && a.canal.back() == '/') a.canal.pop_back();
    a.carpeta = carpetaDeActualizaciones();
    a.clienteWeb.limite = limiteDePedido;
    // A record that cannot be read is treated like one that does not exist, and the program's own
    // version counts.
    auto registrada = leerArchivo(unir(a.carpeta, archivoVersionInstalada));
    a.versionActual = versionInstalada(version, registrada ? *registrada : std::string());
    a.instalar = correrInstalador;
    a.ventanaAbierta = ventanaDeLaCajaAbierta;
    return a;
}

// With propia "2.1.0", a record of "2.0.5" yields "2.0.5", so the update is offered again; a
// record of "2.2.0" or an equal one yields propia. A negative part makes the record invalid.
std::string versionInstalada(const std::string& propia, const std::string& registrada) {
    std::string r(sinBlancos(registrada));
    // Anything but a version (an empty or damaged file) is no record.
    const auto partes = partesDe(r);
    bool valida = !r.empty() && r.size() <= 64;
    for (std::size_t i = 0; valida && i < partes.size(); ++i) valida = parteDeVersion(partes, i) >= 0;
    if (!valida || !versionMasNueva(propia, r)) return propia;
    return r;
}

// ---- The download ----

std::string huellaDeArchivo(const std::string& r) {
    std::ifstream f(ruta(r), std::ios::binary);
    if (!f) return {};
    // Reading and hashing overlap.
    HuellaEnParalelo h;
    constexpr std::streamsize trozo = 512 * 1024;
    std::unique_ptr<char[]> buf(new char[trozo]);
    for (;;) {
        f.read(buf.get(), trozo);
        auto n = f.gcount();
        if (n > 0) h.agregar(std::string_view(buf.get(), static_cast<std::size_t>(n)));
        // The end must be tested before the general failure: a last block shorter than the buffer
        // sets both the end and the fail flags, and the other order would return an empty digest
        // for a file read correctly.
        if (f.eof()) break;
        if (!f) return {};
    }
    if (f.bad()) return {};
    return h.hex();
}

Error actualizacionDeCaja::bajar(const Contexto& ctx, const std::string& url, const std::string& destino,
                                 const manifiestoPublicado& m) const {
    // An installer left by an earlier run is used again.
    if (huellaDeArchivo(destino) == m.Sha256) return {};
    if (Error e = crearCarpetas(carpetaDe(destino), 0700)) return e;

    // The download goes to a neighbour of destino, so that destino is replaced only by a file that
    // was checked in full.
    const std::string parcial = destino + ".parcial";
    // For a manifest size of 1000 the cap is 1001: a longer body stops at byte 1001, and the count
    // then differs from 1000. Without the extra byte, an oversized body would look complete.
    const std::uint64_t tope = static_cast<std::uint64_t>(m.Tamano) + 1;
    // Stays null until a 200 response has opened the partial file; after the request, that tells
    // whether there is something to close and remove.
    std::FILE* archivo = nullptr;
    Error errorDeCopia;
    std::uint64_t copiados = 0;
    // Hashed on a thread of its own while the body arrives and is written.
    HuellaEnParalelo huella;

    PedidoHttp p;
    p.url = url;
    p.contexto = &ctx;
    auto r = clienteWeb.pedir(
        p, {[&](const EncabezadoHttp& e) {
                if (e.estado != 200) return false;
                auto a = abrirArchivoPrivado(parcial, false);
                if (!a) {
                    // The receiver can answer only true or false, so the reason for stopping is
                    // kept here for after the request.
                    errorDeCopia = a.error();
                    return false;
                }
                archivo = *a;
                return true;
            },
            [&](std::string_view d) {
                // Never more than tamano + 1 bytes: one too many already fails.
                d = d.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(d.size(), tope - copiados)));
                if (std::fwrite(d.data(), 1, d.size(), archivo) != d.size()) {
                    errorDeCopia = errorf("no se pudo escribir %s: %s", parcial, textoDelErrno(errno));
                    return false;
                }
                huella.agregar(d);
                copiados += d.size();
                return copiados < tope;
            }});

    if (!archivo) {
        // No partial file was made.
        if (!r) return r.error();
        if (errorDeCopia) return errorDeCopia;
        return errorf("contestó %s", r->textoDeEstado);
    }
    // A failed request takes precedence over a copy error.
    Error e = r ? errorDeCopia : r.error();
    // Closing flushes buffered data, so a full disk may show up only now. fclose stands first in
    // the condition so that it runs even after an earlier error, which is then kept.
    if (std::fclose(archivo) != 0 && !e) e = errorf("no se pudo escribir %s: %s", parcial, textoDelErrno(errno));
    if (!e && (copiados != static_cast<std::uint64_t>(m.Tamano) || huella.hex() != m.Sha256))
        e = Error::nuevo("lo que llegó no es lo que dice el manifiesto firmado (tamaño o huella distintos)");
    // Done after the close, since Windows may refuse to rename a file that is still open.
    if (!e) e = reemplazarArchivo(parcial, destino);
    if (e) {
        // A failed download leaves no partial file.
        std::error_code ec;
        std::filesystem::remove(ruta(parcial), ec);
    }
    return e;
}

// Also deletes a waiting manifest and its signature, so revisar must call it before writing new
// ones. The entries are gathered first, so that nothing is removed from a folder while it is being
// walked.
void limpiarOtrasDescargas(const std::string& carpeta, const std::string& archivo) {
    std::vector<std::filesystem::path> entradas;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(ruta(carpeta), ec), fin; !ec && it != fin; it.increment(ec))
        entradas.push_back(it->path());
    std::sort(entradas.begin(), entradas.end(),
              [](const auto& a, const auto& b) { return texto(a.filename()) < texto(b.filename()); });
    for (const auto& e : entradas) {
        std::string nombre = texto(e.filename());
        if (nombre == archivo || nombre.ends_with(".log") || nombre == archivoVersionInstalada) continue;
        // A file or an empty folder; anything else stays.
        std::filesystem::remove(e, ec);
    }
}

// ---- The run ----

namespace {

// The manifest goes first because hayPendiente looks for it alone: an interruption between the two
// removals leaves a signature that nobody takes for a waiting version. Files already gone are no
// error.
void quitarPendiente(const std::string& carpeta) {
    std::error_code ec;
    std::filesystem::remove(ruta(unir(carpeta, archivoPendiente)), ec);
    std::filesystem::remove(ruta(unir(carpeta, firmaPendiente)), ec);
}

std::string mensajeDeEspera(const std::string& caja, const std::string& actual) {
    return fmt("La versión %s del programa de la caja está bajada y verificada: se instalará al cerrar la ventana "
               "de la caja o al iniciar la próxima sesión (aquí está la %s).",
               caja, actual);
}

}  // namespace

bool actualizacionDeCaja::hayPendiente() const {
    std::error_code ec;
    return std::filesystem::exists(ruta(unir(carpeta, archivoPendiente)), ec);
}

Resultado<std::string> actualizacionDeCaja::instalarPendiente(bool comprobarVentana) const {
    auto datos = leerArchivo(unir(carpeta, archivoPendiente));
    if (!datos) {
        // The empty message is the signal for "nothing waits", and correrPendiente relies on it.
        if (datos.error().es(errorNoExiste())) return std::string();
        return errorf("no se pudo leer la versión bajada: %w", datos.error());
    }
    auto firma = leerArchivo(unir(carpeta, firmaPendiente));
    auto m = leerManifiesto(*datos, firma ? *firma : std::string(), clave);
    if (!m) {
        // A waiting manifest that fails its checks is dropped, so the same error does not come
        // back at every log-on or window close.
        quitarPendiente(carpeta);
        return errorf("la versión bajada no se instala: %w", m.error());
    }
    // The installed version may have caught up since the download, so the comparison is made
    // again.
    if (!versionMasNueva(m->Caja, versionActual)) {
        quitarPendiente(carpeta);
        return fmt("Al día: el programa de la caja ya es la versión %s.", versionActual);
    }
    // Returns with the waiting files still in place, so a later call can try again. A run with no
    // ventanaAbierta function counts the window as closed.
    if (comprobarVentana && ventanaAbierta && ventanaAbierta()) return mensajeDeEspera(m->Caja, versionActual);
    const std::string destino = unir(carpeta, m->Archivo);
    // Once it starts, the installer's own line says how it went; a failure
    // is tried again by the next daily run.
    quitarPendiente(carpeta);
    // The file may have lain in the folder for days, so its digest is taken again just before the
    // start.
    if (huellaDeArchivo(destino) != m->Sha256)
        return Error::nuevo("el instalador bajado cambió antes de instalarse: no se instala");
    if (Error e = instalar(destino)) return errorf("no se pudo arrancar el instalador: %w", e);
    return fmt("Instalando la versión %s del programa de la caja (antes %s).", m->Caja, versionActual);
}

Resultado<std::string> actualizacionDeCaja::revisar(const Contexto& ctx, bool soloRevisar) const {
    std::string datos, firma;
    auto m = manifiesto(ctx, datos, firma);
    if (!m) return m.error();
    if (m->Caja.empty()) return std::string("El instalador publicado no dice qué versión de la caja trae: no se actualiza.");
    if (!versionMasNueva(m->Caja, versionActual)) {
        // A check-only run leaves the waiting files alone.
        if (!soloRevisar) quitarPendiente(carpeta);
        return fmt("Al día: el programa de la caja ya es la versión %s.", versionActual);
    }
    if (soloRevisar)
        return fmt("Hay una versión nueva del programa de la caja: %s (aquí está la %s).", m->Caja, versionActual);

    const std::string destino = unir(carpeta, m->Archivo);
    if (Error e = bajar(ctx, canal + "/" + m->Archivo, destino, *m))
        return errorf("no se pudo bajar la versión %s: %w", m->Caja, e);
    limpiarOtrasDescargas(carpeta, m->Archivo);
    // bajar may have accepted a file already on disk, and the cleaning took place in between; this
    // reads the bytes that are about to run or wait.
    if (huellaDeArchivo(destino) != m->Sha256)
        return Error::nuevo("el instalador bajado cambió antes de instalarse: no se instala");
    if (ventanaAbierta && ventanaAbierta()) {
        // The signed manifest waits beside the installer, to be checked again.
        if (Error e = escribirArchivo(unir(carpeta, firmaPendiente), firma, 0600))
            return errorf("no se pudo guardar la versión bajada para después: %w", e);
        // Written after the signature because this file marks a version as waiting: if the first
        // write fails, no new marker appears without its signature.
        if (Error e = escribirArchivo(unir(carpeta, archivoPendiente), datos, 0600))
            return errorf("no se pudo guardar la versión bajada para después: %w", e);
        return mensajeDeEspera(m->Caja, versionActual);
    }
    quitarPendiente(carpeta);
    // Success means that the installer started, not that it finished.
    if (Error e = instalar(destino)) return errorf("no se pudo arrancar el instalador: %w", e);
    return fmt("Instalando la versión %s del programa de la caja (antes %s).", m->Caja, versionActual);
}

void actualizacionDeCaja::registrar(const std::string& mensaje) const {
    escribirSalida(mensaje + "\n");
    // An Error converts to true when something failed. Logging trouble ends quietly, since the
    // message has already gone to standard output.
    if (crearCarpetas(carpeta, 0700)) return;
    auto a = abrirArchivoPrivado(unir(carpeta, "actualizar-caja.log"), true);
    if (!a) return;
    HoraLocal h = horaLocal();
    char fecha[32];
    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d %02d:%02d:%02d", h.anio, h.mes, h.dia, h.hora, h.minuto,
                  h.segundo);
    // One write, so that the line goes whole to the end of the file.
    std::string linea = std::string(fecha) + "  " + mensaje + "\n";
    std::fwrite(linea.data(), 1, linea.size(), *a);
    std::fclose(*a);
}

// Being up to date, or waiting for the window to close, also counts as success and gives 0; only
// an error gives 1.
int actualizacionDeCaja::correr(const Contexto& ctx, bool soloRevisar) const {
    auto r = revisar(ctx, soloRevisar);
    if (!r) {
        registrar("No se pudo actualizar el programa de la caja: " + r.error().texto());
        return 1;
    }
    registrar(*r);
    return 0;
}

namespace {

// instalarPendiente, reported as a run; nothing at all when nothing waits.
int correrPendiente(const actualizacionDeCaja& a, bool comprobarVentana) {
    auto r = a.instalarPendiente(comprobarVentana);
    if (!r) {
        a.registrar("No se pudo actualizar el programa de la caja: " + r.error().texto());
        return 1;
    }
    if (r->empty()) {
        // Said only on the explicit run; the closing window passes false and stays silent.
        if (comprobarVentana) escribirSalida("No hay ninguna versión bajada esperando para instalarse.\n");
        return 0;
    }
    a.registrar(*r);
    return 0;
}

}  // namespace

int actualizarYSalir(const std::string& canal, bool soloRevisar, bool soloPendiente) {
    actualizacionDeCaja a = nuevaActualizacionDeCaja(canal);
    // Needs no deadline because it does not use the network. This branch comes first, so
    // soloRevisar has no effect together with soloPendiente.
    if (soloPendiente) return correrPendiente(a, true);
    Contexto ctx(Contexto::Reloj::now() + plazoDeLaCorrida);
    int codigo = a.correr(ctx, soloRevisar);
    ctx.cancelar();
    return codigo;
}

void instalarLoPendienteAlCerrar() {
    // The channel does not matter here, as instalarPendiente works from the folder alone.
    actualizacionDeCaja a = nuevaActualizacionDeCaja("");
    // The exit code is dropped because the window is closing anyway; a failure still reaches the
    // log through correrPendiente.
    if (a.hayPendiente()) (void)correrPendiente(a, false);
}

}  // namespace pdv
