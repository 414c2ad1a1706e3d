// What the window module and its guard in the page's process
// (guardia_web_linux.cpp) say to each other.
#pragma once

namespace pdv {

// The guard's folder beside the window module: WebKit loads every module in
// it into each page process, so it holds this one alone.
inline constexpr const char* carpetaDeLaGuardiaWeb = "puntodeventa-extensiones";
inline constexpr const char* archivoDeLaGuardiaWeb = "puntodeventa-guardia.so";

// Window to guard: the address of the server's document the window allows
// (a string; empty on own pages). Also the guard's start-up data.
inline constexpr const char* mensajeDeServidorPermitido = "puntodeventa-permitido";
// Guard to window: a top-level document was stopped before it left; its
// address (a string).
inline constexpr const char* mensajeDeDocumentoDetenido = "puntodeventa-detenido";

// What a stopped document's request becomes: an address of this program
// that the window fails at once. A request WebKit is told to drop instead
// loads an empty document over the page.
inline constexpr const char* esquemaDeDocumentoDetenido = "pdv-detenido";

}  // namespace pdv
