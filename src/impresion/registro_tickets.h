// The ticket record: a ticket id is printed once. The record lives in one
// file that only grows between compactions; a ticket's start is on the disk
// before its first byte goes to the printer, and its outcome after, so that
// neither a restart nor a power cut can print it twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "plataforma/archivo_durable.h"

namespace pdv {

inline constexpr const char* nombreDelRegistroDeTickets = "registro-de-tickets";
// How long an id is remembered.
inline constexpr std::chrono::hours vigenciaDeUnId{24};
// At most this many ids are remembered; past it the oldest is forgotten. A
// till prints a few thousand tickets a day; the file stays under about 6 MB
// even with ids of 128 characters (about 2 MB with UUIDs).
inline constexpr std::size_t maximoDeIds = 10000;

enum class Desenlace {
    Impreso,     // printed now
    Repetido,    // printed before (or by the request it waited for): nothing printed now
    Fallo,       // the delivery failed (error): a retry prints again
    OtroTicket,  // the id belongs to another printer or other bytes
    Incierto,    // a delivery was cut by a crash: nobody knows whether it printed
    SinRegistro  // the record cannot be written (error): nothing printed
};

struct ResultadoDeTicket {
    Desenlace desenlace = Desenlace::Impreso;
    Error error;  // the cause, for Fallo and SinRegistro
};

// The cashier's texts for the refusals, shared by the service and the window.
[[nodiscard]] std::string textoIdDeOtroTicket(const std::string& id);
[[nodiscard]] std::string textoTicketIncierto(const std::string& id);
[[nodiscard]] std::string textoSinRegistro(const Error& causa);

class RegistroDeTickets {
public:
    using Reloj = std::function<std::chrono::system_clock::time_point()>;
    // Nothing is read yet: abrir does that. An empty clock is the system's.
    explicit RegistroDeTickets(std::string ruta, Reloj reloj = {});

    // Reads the file and compacts it (entries past their time, failed
    // attempts and unreadable lines are dropped). Until it succeeds, every
    // ticket with an id gets SinRegistro; imprimirUnaVez tries again first.
    [[nodiscard]] Error abrir();

    // Calls imprimir unless this id was already printed, is being printed by
    // another call (then waits for it and shares its outcome) or belongs to
    // another ticket. Sameness is the printer's name and the ticket's bytes.
    // Any thread.
    [[nodiscard]] ResultadoDeTicket imprimirUnaVez(const std::string& id, const std::string& impresora,
                                                   std::string_view ticket, const std::function<Error()>& imprimir);

private:
    struct Intento {
        bool terminado = false;
        ResultadoDeTicket resultado;
    };
    struct Entrada {
        char estado = 'E';        // E started, I printed
        std::int64_t ms = 0;      // when it started, milliseconds since 1970
        std::string huella;       // SHA-256 of printer and bytes, in hex
        std::shared_ptr<Intento> intento;  // while this process delivers it
        bool anotada = false;     // its start is in the file
    };

    [[nodiscard]] std::int64_t ahora() const;
    [[nodiscard]] Error anotar(char estado, std::int64_t ms, const std::string& id, const std::string& huella);
    [[nodiscard]] Error compactar();
    void hacerLugar(std::int64_t ahoraMs);
    void terminar(const std::string& id, const std::shared_ptr<Intento>& intento, ResultadoDeTicket r);

    const std::string ruta_;
    const Reloj reloj_;

    // Writes to the file, in order; taken before mu_ when both are.
    std::mutex escritura_;
    std::unique_ptr<ArchivoDeAnotaciones> archivo_;  // guarded by escritura_
    std::size_t lineas_ = 0;                          // lines in the file; guarded by escritura_

    std::mutex mu_;  // guards abierto_ and entradas_
    std::condition_variable terminado_;
    bool abierto_ = false;
    std::unordered_map<std::string, Entrada> entradas_;
};

}  // namespace pdv
