// The status of receipt printers that speak ESC/POS: the real-time status
// query (DLE EOT n), its answers, and what is known of each network printer
// that was configured to be asked.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pdv {

// The words of "estado" in the catalogue.
inline constexpr const char* estadoLista = "lista";
inline constexpr const char* estadoSinPapel = "sin_papel";
inline constexpr const char* estadoTapaAbierta = "tapa_abierta";
inline constexpr const char* estadoError = "error";
inline constexpr const char* estadoFueraDeLinea = "fuera_de_linea";
inline constexpr const char* estadoNoResponde = "no_responde";
inline constexpr const char* estadoDesconocido = "desconocido";

// DLE EOT 1 (printer), DLE EOT 2 (offline cause), DLE EOT 4 (paper sensor).
inline constexpr std::string_view consultaDeEstado{"\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9};

// A byte is an answer to the query only with bits 0x12 set and 0x81 clear;
// anything else the printer sends is not.
[[nodiscard]] constexpr bool esRespuestaDeEstado(unsigned char b) { return (b & 0x93) == 0x12; }

struct LecturaDeEstado {
    std::string estado = estadoDesconocido;
    bool pocoPapel = false;
    bool operator==(const LecturaDeEstado&) const = default;
};

// The status from the answers to n = 1, 2 and 4.
[[nodiscard]] LecturaDeEstado decodificarEstado(unsigned char impresora, unsigned char causa, unsigned char papel);

// The status of a CUPS queue from its printer-state (3 idle, 4 processing,
// 5 stopped) and printer-state-reasons (keywords separated by commas).
[[nodiscard]] LecturaDeEstado estadoDeCups(int estadoDeLaCola, std::string_view razones);

// Whether a ticket can go to a printer in this state: all but the four that
// say it would print nothing.
[[nodiscard]] bool impideImprimir(std::string_view estado);

// The refusal of a ticket for a printer in that state, "la impresora «…» no
// tiene papel." and so on; it wraps one of four fixed errors.
[[nodiscard]] Error errorDeEstado(std::string_view estado, const std::string& nombre);
// The state behind such a refusal, "" for any other error.
[[nodiscard]] std::string estadoDelError(const Error& e);

// Sends the three queries on a connected socket and reads the answers until
// the limit; nothing when three valid answers did not come by then. Bytes
// that are not answers are skipped. A closed connection sets `cortada`.
[[nodiscard]] std::optional<LecturaDeEstado> consultarEstado(boost::asio::io_context& io,
                                                             boost::asio::ip::tcp::socket& socket,
                                                             std::chrono::milliseconds plazo, bool& cortada);

// What is known of the status of the network printers, by address. Shared by
// GET /estado and the deliveries: a delivery's check refreshes it, a printer
// being delivered to is not asked, and one that did not answer is left alone
// for a while.
class EstadosDeRed {
public:
    using Reloj = std::chrono::steady_clock;
    // Times of the rules; tests shorten them.
    struct Plazos {
        Reloj::duration conexion = std::chrono::seconds(1);
        std::chrono::milliseconds respuesta{500};
        Reloj::duration frescura = std::chrono::seconds(5);
        Reloj::duration silencio = std::chrono::minutes(5);
        Reloj::duration total = std::chrono::seconds(1);
    };
    EstadosDeRed();
    explicit EstadosDeRed(Plazos p);

    [[nodiscard]] const Plazos& plazos() const;

    // The status of each address, all asked at once, in at most the total
    // time of the rules.
    [[nodiscard]] std::vector<LecturaDeEstado> leer(const std::vector<std::string>& direcciones);

    // For a delivery: whether the printer is to be asked before the ticket
    // (not when it is mute). Marks the delivery; terminarEntrega ends it.
    [[nodiscard]] bool empezarEntrega(const std::string& direccion);
    void terminarEntrega(const std::string& direccion);
    // The outcome of a delivery's check: an answer, or none (mute from now).
    void anotar(const std::string& direccion, const std::optional<LecturaDeEstado>& lectura);

    // What the workers share with the object; they may outlive it.
    struct Datos;

private:
    std::shared_ptr<Datos> d_;
};

// The one shared by the whole process.
[[nodiscard]] EstadosDeRed& estadosDeRed();

}  // namespace pdv
