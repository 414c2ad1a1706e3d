// The Linux host in two halves: the loader inside the program, which knows
// no GTK, and the GTK/WebKit module beside the program, which only window
// mode opens. The print service and every run without a window never load
// GTK or WebKit.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ventana/anfitrion.h"

namespace pdv {

// The module's file, in the program folder.
inline constexpr const char* archivoDelModuloDeVentana = "puntodeventa-ventana.so";
// Its one exported function. It gets the compiler version the program was
// built with and answers nullptr when the module was built by another one:
// the two halves share C++ objects, so they must agree on their layout.
inline constexpr const char* fabricaDelModuloDeVentana = "pdv_nuevo_anfitrion_gtk";
using FabricaDeAnfitrion = Anfitrion*(const char* compilador);

// What a window cannot open on: the environment names no display.
[[nodiscard]] inline Error errorSinPantalla() {
    return Error::nuevo("no hay una pantalla gráfica donde abrirla (revisa DISPLAY o WAYLAND_DISPLAY)");
}
// The environment names a display GTK could open (X11, Wayland, or another
// backend chosen by GDK_BACKEND).
[[nodiscard]] bool hayPantallaEnElEntorno();

// Opens the address with the first xdg-open on PATH, as its only argument
// (no shell), and waits for it; success when it ends with code 0 in time.
[[nodiscard]] Error abrirConXdgOpen(const std::string& url,
                                    std::chrono::milliseconds limite = std::chrono::seconds(10));

// One window per user: a lock file held for the whole run, and a Unix socket
// beside it on which later starts ask the first window to come forward.
// True for the first process; `carpeta` is created when missing.
[[nodiscard]] bool reclamarInstanciaEn(const std::string& carpeta, std::function<void()> alPedirFrente);

}  // namespace pdv
