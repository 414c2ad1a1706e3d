// The printer catalogue and the delivery of a ticket by name: network
// printers over raw TCP, the system's printers, or a file in the test folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "impresion/config.h"
#include "impresion/impresora.h"

namespace pdv {

// "esa impresora no está en esta computadora", recognised by identity.
[[nodiscard]] const Error& errorImpresoraNoEncontrada();

// Network printers, then the system's printers, then the test folder. The
// error is the system's listing error; the list holds whatever was gathered.
struct Catalogo {
    std::vector<Impresora> impresoras;
    Error error;
};
[[nodiscard]] Catalogo impresoras(const Config& config);
// The same with each printer's status: network printers that are asked
// (within a second in all), the system's queues with their jobs waiting.
[[nodiscard]] Catalogo impresorasConEstado(const Config& config);

// Finds the printer by exact name in a fresh catalogue and delivers the
// ticket under the process-wide print lock.
[[nodiscard]] Error imprimir(const Config& config, const std::string& nombre, std::string_view datos);

// Writes the ticket as a new file named after the local time in the folder.
[[nodiscard]] Error guardarEnArchivo(const std::string& carpeta, std::string_view datos);
// The file name for a moment and a repeat number (1 is the plain name).
[[nodiscard]] std::string nombreDeTicket(int anio, int mes, int dia, int hora, int minuto, int segundo,
                                         int milisegundo, int repeticion);

class EstadosDeRed;
// A network printer asked its status before the ticket, on the same
// connection; the name is for the refusal's text.
struct RevisionPrevia {
    EstadosDeRed& estados;
    std::string nombre;
};

// Sends the ticket over one TCP connection to "host:port". With a check, a
// printer that says it cannot print gets no byte of the ticket, and the
// error says why (estadoDelError).
[[nodiscard]] Error imprimirPorRed(const std::string& direccion, std::string_view datos,
                                   const RevisionPrevia* revisar = nullptr);

// Splits "host:port" or "[v6]:port". False when the text has no port.
[[nodiscard]] bool separarHostPuerto(const std::string& direccion, std::string& host, std::string& puerto);

}  // namespace pdv
