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

// The printers in spooler order, kind "sistema", the default one marked.
[[nodiscard]] Resultado<std::vector<Impresora>> listarImpresoras(const FuncionesDelSpooler& f);

// One RAW job "Ticket punto de venta" with the whole ticket in one write.
[[nodiscard]] Error imprimirEnCola(const FuncionesDelSpooler& f, const std::string& nombre, std::string_view datos);

// The real spooler of this computer (Windows only).
[[nodiscard]] std::string impresoraPredeterminada();

}  // namespace pdv
