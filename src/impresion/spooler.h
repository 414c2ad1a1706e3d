// The steps of listing printers and printing a raw job through the Windows
// print spooler, written against a table of the nine spooler functions so
// that the same code runs with stand-ins on any system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "impresion/impresora.h"

namespace pdv {

// The spooler's own types: UTF-16 units, DWORD, BOOL, HANDLE.
#ifdef _WIN32
#define PDV_WINAPI __stdcall
using CaracterW = wchar_t;
using Dword = unsigned long;
#else
#define PDV_WINAPI
using CaracterW = char16_t;
using Dword = std::uint32_t;
#endif
using Bool = int;
using Manija = void*;

// DOC_INFO_1W.
struct docInfo1 {
    CaracterW* nombre;
    CaracterW* salida;
    CaracterW* tipoDato;
};

// PRINTER_INFO_4W.
struct infoDeImpresora4 {
    CaracterW* nombre;
    CaracterW* servidor;
    Dword atributos;
};

// PRINTER_INFO_2W: the status, the attributes and the jobs of a printer.
struct infoDeImpresora2 {
    CaracterW* servidor;
    CaracterW* nombre;
    CaracterW* compartida;
    CaracterW* puerto;
    CaracterW* controlador;
    CaracterW* comentario;
    CaracterW* ubicacion;
    void* modo;
    CaracterW* separador;
    CaracterW* procesador;
    CaracterW* tipoDato;
    CaracterW* parametros;
    void* seguridad;
    Dword atributos;
    Dword prioridad;
    Dword prioridadPorOmision;
    Dword desde;
    Dword hasta;
    Dword estado;
    Dword trabajos;
    Dword paginasPorMinuto;
};

// The PRINTER_STATUS_* bits and PRINTER_ATTRIBUTE_WORK_OFFLINE.
inline constexpr Dword estadoPausada = 0x1;
inline constexpr Dword estadoConError = 0x2;
inline constexpr Dword estadoPapelAtascado = 0x8;
inline constexpr Dword estadoSinPapelSpooler = 0x10;
inline constexpr Dword estadoProblemaDePapel = 0x40;
inline constexpr Dword estadoFueraDeLineaSpooler = 0x80;
inline constexpr Dword estadoBandejaLlena = 0x800;
inline constexpr Dword estadoNoDisponible = 0x1000;
inline constexpr Dword estadoSinTinta = 0x40000;
inline constexpr Dword estadoIntervencion = 0x100000;
inline constexpr Dword estadoSinMemoria = 0x200000;
inline constexpr Dword estadoPuertaAbierta = 0x400000;
inline constexpr Dword atributoTrabajarSinConexion = 0x400;

inline constexpr Dword enumeracionLocalYConexiones = 6;  // PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS
inline constexpr Dword errorBufferInsuficiente = 122;    // ERROR_INSUFFICIENT_BUFFER
inline constexpr Dword largoDelNombrePredeterminado = 512;

struct FuncionesDelSpooler {
    Bool(PDV_WINAPI* EnumPrintersW)(Dword flags, CaracterW* nombre, Dword nivel, unsigned char* buffer, Dword tamanio,
                                    Dword* necesarios, Dword* devueltos);
    Bool(PDV_WINAPI* GetDefaultPrinterW)(CaracterW* buffer, Dword* tamanio);
    Bool(PDV_WINAPI* OpenPrinterW)(CaracterW* nombre, Manija* manija, void* valores);
    Dword(PDV_WINAPI* StartDocPrinterW)(Manija manija, Dword nivel, unsigned char* info);
    Bool(PDV_WINAPI* StartPagePrinter)(Manija manija);
    Bool(PDV_WINAPI* WritePrinter)(Manija manija, void* datos, Dword largo, Dword* escritos);
    Bool(PDV_WINAPI* EndPagePrinter)(Manija manija);
    Bool(PDV_WINAPI* EndDocPrinter)(Manija manija);
    Bool(PDV_WINAPI* ClosePrinter)(Manija manija);
    // GetLastError, and the system's text for an error code.
    Dword (*ultimoError)();
    std::string (*mensaje)(Dword codigo);
};

// A NUL-terminated UTF-16 string in UTF-8; unpaired surrogates become
// U+FFFD and a null pointer gives "".
[[nodiscard]] std::string textoDe(const CaracterW* s);

// The default printer's name, "" when there is none.
[[nodiscard]] std::string impresoraPredeterminada(const FuncionesDelSpooler& f);

// The printer's status from the spooler's status bits and attributes,
// mapped as CUPS queues are.
[[nodiscard]] std::string estadoDelSpooler(Dword estado, Dword atributos);

// The printers in spooler order, kind "sistema", the default one marked.
// With conEstado, each with its status and the jobs in its queue (the
// longer listing, level 2).
[[nodiscard]] Resultado<std::vector<Impresora>> listarImpresoras(const FuncionesDelSpooler& f,
                                                                 bool conEstado = false);

// One RAW job "Ticket punto de venta" with the whole ticket in one write.
[[nodiscard]] Error imprimirEnCola(const FuncionesDelSpooler& f, const std::string& nombre, std::string_view datos);

// The real spooler of this computer (Windows only).
[[nodiscard]] std::string impresoraPredeterminada();

}  // namespace pdv
