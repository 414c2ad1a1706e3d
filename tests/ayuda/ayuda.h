// Helpers shared by the tests: temporary folders, a plain HTTP client and
// TCP listeners on loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace prueba {

// A fresh folder, removed with everything in it when the object goes.
class CarpetaTemporal {
public:
    CarpetaTemporal();
    ~CarpetaTemporal();
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
    [[nodiscard]] const std::string& ruta() const { return ruta_; }
    [[nodiscard]] std::string operator/(const std::string& nombre) const;

private:
    std::string ruta_;
};

[[nodiscard]] std::string leer(const std::string& ruta);
void escribir(const std::string& ruta, const std::string& datos);
// The names of the files in a folder, sorted.
[[nodiscard]] std::vector<std::string> archivosEn(const std::string& carpeta);

struct RespuestaHttp {
    int estado = 0;  // 0 when the exchange failed
    std::string motivo;
    std::multimap<std::string, std::string> encabezados;  // names in lower case
    std::string cuerpo;
    [[nodiscard]] std::string encabezado(const std::string& nombreEnMinusculas) const;
    [[nodiscard]] bool tiene(const std::string& nombreEnMinusculas) const;
};

// One request on a new connection. `crudo` is sent as it is when not empty.
[[nodiscard]] RespuestaHttp pedir(int puerto, const std::string& metodo, const std::string& ruta,
                                  const std::map<std::string, std::string>& encabezados = {},
                                  const std::string& cuerpo = {});
[[nodiscard]] RespuestaHttp pedirCrudo(int puerto, const std::string& crudo);

// A TCP listener on 127.0.0.1 that keeps every byte of every connection.
class Receptor {
public:
    // leer=false: accepts and never reads (a printer out of paper).
    explicit Receptor(bool leer = true);
    ~Receptor();
    [[nodiscard]] int puerto() const { return puerto_; }
    // The bytes of each finished connection, in order.
    [[nodiscard]] std::vector<std::string> conexiones();
    // Waits until n connections have ended (or the time passes).
    bool esperar(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10));

private:
    struct Estado;
    std::shared_ptr<Estado> e_;
    int puerto_ = 0;
};

// A free TCP port on 127.0.0.1 (nothing listens there when it returns).
[[nodiscard]] int puertoLibre();

// How many times slower a program of this build runs: the sanitizers make
// the service about ten times slower under a burst, and a latency bound meant
// for a normal build would fail there for no fault.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int lentitudDeLaCompilacion = 5;
#elif defined(__has_feature)
inline constexpr int lentitudDeLaCompilacion =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ? 5 : 1;
#else
inline constexpr int lentitudDeLaCompilacion = 1;
#endif

// Every byte value 0x00-0xFF, twice, and some ESC/POS commands.
[[nodiscard]] std::string ticketDePrueba();

}  // namespace prueba
