// Self-update from the signed channel: the manifest and its signature, the
// version rule, the verified download and the start of the installer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plataforma/http_cliente.h"

namespace pdv {

// The default update channel (a build constant).
[[nodiscard]] const char* canalPorOmision();

// The public key that verifies manifests, as 44 characters of standard
// Base64 (a build constant). It lives alone in its own source file so that
// a test build or a release build of the program can link another key in its
// place.
[[nodiscard]] const char* claveDeActualizacion();

// What a development build carries: 32 zero bytes, a key that no private key
// matches and no signature verifies with. A release build derives its key
// from the publisher's private key file and refuses this one.
inline constexpr const char* claveDeDesarrollo = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// version.json as the channel publishes it.
struct manifiestoPublicado {
    std::string Version;
    std::string Archivo;
    std::string Sha256;
    std::int64_t Tamano = 0;
    std::string Caja;

    template <class V>
    void campos(V& v) {
        v("version", Version);
        v("archivo", Archivo);
        v("sha256", Sha256);
        v("tamano", Tamano);
        v("caja", Caja);
    }
};

// The HTTP client of an update run: one time-out for each whole request.
struct ClienteWeb {
    std::chrono::milliseconds limite{0};
    [[nodiscard]] Resultado<EncabezadoHttp> pedir(PedidoHttp pedido, const ReceptorHttp& receptor) const;
};

// The updater, built once per run and never changed afterwards.
struct actualizacionDeCaja {
    std::string canal;  // without trailing "/"
    std::string carpeta;
    // The version installed: the lower of this program's own and the one the
    // installer wrote on its last success, so that a failed installation is
    // tried again by the next run.
    std::string versionActual;
    std::string clave;  // 32 bytes when intact
    ClienteWeb clienteWeb;
    std::function<Error(const std::string& ruta)> instalar;
    // While the cashier's window is open nothing is installed: the verified
    // installer waits for the window to close (or for the next log-on).
    std::function<bool()> ventanaAbierta;

    [[nodiscard]] Resultado<manifiestoPublicado> manifiesto(const Contexto& ctx) const;
    // The same, keeping the exact bytes of the manifest and its signature.
    [[nodiscard]] Resultado<manifiestoPublicado> manifiesto(const Contexto& ctx, std::string& datos,
                                                            std::string& firma) const;
    // GET with "Cache-Control: no-cache"; only 200 is an answer; at most
    // `limite` bytes are read and the rest is left unread.
    [[nodiscard]] Resultado<std::string> traer(const Contexto& ctx, const std::string& url, std::size_t limite) const;
    // The run's message, or the error that ends it.
    [[nodiscard]] Resultado<std::string> revisar(const Contexto& ctx, bool soloRevisar) const;
    // Downloads the installer to `destino` through a partial file, checking
    // its size and digest; an installer already there with the digest is kept.
    [[nodiscard]] Error bajar(const Contexto& ctx, const std::string& url, const std::string& destino,
                              const manifiestoPublicado& m) const;
    // Writes the run's message on standard output and as a line of the log.
    void registrar(const std::string& mensaje) const;
    // revisar, then registrar: the exit code of the run.
    [[nodiscard]] int correr(const Contexto& ctx, bool soloRevisar) const;

    // The installer left waiting by a run that found the window open: its
    // signed manifest is checked again, and the installer's digest, before it
    // starts. `comprobarVentana` false when the caller is the window itself,
    // on its way out. The message is empty when nothing waits.
    [[nodiscard]] Resultado<std::string> instalarPendiente(bool comprobarVentana) const;
    [[nodiscard]] bool hayPendiente() const;
};

// The files of an installer left waiting: the manifest and its signature.
inline constexpr const char* archivoPendiente = "pendiente.json";
inline constexpr const char* firmaPendiente = "pendiente.json.firma";
// Written by the installer once a version is in place.
inline constexpr const char* archivoVersionInstalada = "version-instalada.txt";

// The version the installation reports: `propia` unless `registrada` (what
// the installer wrote) is a lower version.
[[nodiscard]] std::string versionInstalada(const std::string& propia, const std::string& registrada);

[[nodiscard]] actualizacionDeCaja nuevaActualizacionDeCaja(const std::string& canal);

// The version rule: true when `candidata` is newer than `actual`.
[[nodiscard]] bool versionMasNueva(const std::string& candidata, const std::string& actual);
// The value of one part of a version: 0 beyond its last part, -1 when the
// part is not a decimal integer of 32 bits.
[[nodiscard]] int parteDeVersion(const std::vector<std::string>& partes, std::size_t posicion);

// The manifest as fetched, checked: the signature of its exact bytes first,
// then the JSON and the rules of its fields. `clave` is the raw public key.
[[nodiscard]] Resultado<manifiestoPublicado> leerManifiesto(std::string_view datos, std::string_view textoDeFirma,
                                                            std::string_view clave);
// Manifests are at most this long, signatures at most this long, and
// installers at most this large.
inline constexpr std::size_t limiteDelManifiesto = 65536;
inline constexpr std::size_t limiteDeLaFirma = 4096;
inline constexpr std::int64_t tamanoMaximoDelInstalador = std::int64_t{1} << 30;

// The names the manifest may give.
[[nodiscard]] bool nombreDeInstaladorValido(std::string_view archivo);
[[nodiscard]] bool huellaValida(std::string_view sha256);

// The SHA-256 of a file in lower-case hexadecimal; empty when it cannot be read.
[[nodiscard]] std::string huellaDeArchivo(const std::string& ruta);
// Removes every entry of the folder but the installer and the logs.
void limpiarOtrasDescargas(const std::string& carpeta, const std::string& archivo);

// "actualizaciones" in the program folder.
[[nodiscard]] std::string carpetaDeActualizaciones();

// What each system does its own way.
[[nodiscard]] Error correrInstalador(const std::string& ruta);
// Whether the cashier's window of this user's session is open.
[[nodiscard]] bool ventanaDeLaCajaAbierta();

// The whole update run; returns the process exit code. With `soloPendiente`
// (the log-on task) the channel is not asked: only an installer left waiting
// is installed, when the window is not open.
[[nodiscard]] int actualizarYSalir(const std::string& canal, bool soloRevisar, bool soloPendiente = false);

// For the window on its way out: installs what waited for it to close. Says
// and logs nothing when nothing waits.
void instalarLoPendienteAlCerrar();

}  // namespace pdv
