// Files and folders, with Spanish errors.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace pdv {

// A path from UTF-8 text, and back.
[[nodiscard]] std::filesystem::path ruta(const std::string& utf8);
[[nodiscard]] std::string texto(const std::filesystem::path& p);
// Joins with the platform's separator.
[[nodiscard]] std::string unir(const std::string& carpeta, const std::string& nombre);
// The folder part of a path ("." when there is none).
[[nodiscard]] std::string carpetaDe(const std::string& ruta);
// The folder of the running executable; "." when it cannot be determined.
[[nodiscard]] std::string carpetaDelPrograma();

// The error returned by leerArchivo when the file does not exist.
[[nodiscard]] const Error& errorNoExiste();

// A short Spanish text for a system error code.
[[nodiscard]] std::string textoDelSistema(const std::error_code& ec);
[[nodiscard]] Error errorDelSistema(const std::error_code& ec);
// The same for an errno value.
[[nodiscard]] std::string textoDelErrno(int e);

// The whole file. A missing file gives an error that wraps errorNoExiste().
[[nodiscard]] Resultado<std::string> leerArchivo(const std::string& ruta);

// Creates the folder and its missing parents (permission bits `modo` where
// the system has them). An existing folder is fine.
[[nodiscard]] Error crearCarpetas(const std::string& ruta, unsigned modo = 0755);

// Creates or replaces the file with these bytes.
[[nodiscard]] Error escribirArchivo(const std::string& ruta, std::string_view datos, unsigned modo = 0644);

// Creates a new file with these bytes; when the name is taken, fails and sets
// yaExiste without touching the existing file.
[[nodiscard]] Error escribirArchivoNuevo(const std::string& ruta, std::string_view datos, bool& yaExiste,
                                         unsigned modo = 0644);

// Writes the bytes under a temporary name in the folder, then moves the file
// to nombre(1), nombre(2), ... whichever is free first, never replacing a
// file. The file shows up under its name whole or not at all: on any failure
// the temporary file is removed. Gives the name used.
[[nodiscard]] Resultado<std::string> escribirConNombreLibre(const std::string& carpeta,
                                                            const std::function<std::string(int)>& nombre,
                                                            std::string_view datos, unsigned modo = 0644);

// The same through a named temporary file beside the final names, moved into
// place; what escribirConNombreLibre does where the system has nothing better.
[[nodiscard]] Resultado<std::string> escribirPorTemporal(const std::string& carpeta,
                                                         const std::function<std::string(int)>& nombre,
                                                         std::string_view datos, unsigned modo);

// Renames the file unless the new name is taken; then fails with yaExiste set.
[[nodiscard]] Error moverSinReemplazar(const std::string& desde, const std::string& hacia, bool& yaExiste);
// Renames, replacing a file of the new name.
[[nodiscard]] Error reemplazarArchivo(const std::string& desde, const std::string& hacia);

// Opens a file for writing ("wb", emptied) or appending ("ab"), created with
// owner-only permissions where the system has them.
[[nodiscard]] Resultado<std::FILE*> abrirArchivoPrivado(const std::string& ruta, bool anexar);

}  // namespace pdv
