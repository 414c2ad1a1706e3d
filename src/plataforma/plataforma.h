// Small services that each system provides in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdv {

// ---- The process ----

// Process-wide settings made once at start (signals, console).
void prepararProceso();

// The command-line arguments after the program name, in UTF-8.
[[nodiscard]] std::vector<std::string> argumentosDelPrograma(int argc, char** argv);

// Full path of the running executable; empty when the system cannot say.
[[nodiscard]] std::string rutaDelEjecutable();

// "linux" or "windows".
[[nodiscard]] const char* nombreDelSistema();

// The platform's path separator.
[[nodiscard]] char separador();

// Gives freed heap memory back to the system (glibc keeps it per thread).
void devolverMemoriaLibre();

// ---- Time ----

struct HoraLocal {
    int anio, mes, dia, hora, minuto, segundo, milisegundo;
};
[[nodiscard]] HoraLocal horaLocal();

// ---- Console ----

// Whole texts, flushed at once, so lines are seen even when the stream is a
// file or a pipe. Accented letters show correctly on a console.
void escribirSalida(std::string_view texto);
void escribirError(std::string_view texto);

// ---- Sockets ----

// Socket options for a listening socket before bind: on Linux the address may
// be reused after a restart; on Windows no second copy may share the port.
void prepararSocketDeEscucha(std::intptr_t socketNativo);
// Raises the process's limit of open descriptors as far as the system lets
// it, and gives that limit; 0 when the system sets none for sockets.
[[nodiscard]] std::size_t ampliarDescriptores();
// On Windows an unconnected UDP socket reports an earlier ICMP "port
// unreachable" as a receive error; this turns that off (nothing elsewhere).
void ignorarRechazosUdp(std::intptr_t socketNativo);

}  // namespace pdv
