// Files whose writes are on the disk before the call returns: what a record
// that must survive a power cut is written with.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pdv {

// A file that only grows. Each anotar reaches the disk before it returns.
class ArchivoDeAnotaciones {
public:
    virtual ~ArchivoDeAnotaciones() = default;
    // Appends the bytes and flushes them to the disk.
    [[nodiscard]] virtual Error anotar(std::string_view datos) = 0;
};

// Opens the file for appending, creating it when missing; a new file's
// folder entry is flushed too, so the file is still there after a power cut.
[[nodiscard]] Resultado<std::unique_ptr<ArchivoDeAnotaciones>> abrirAnotaciones(const std::string& ruta);

// Puts a file with these bytes in place of `ruta` whole or not at all: written
// under a temporary name beside it, flushed, then renamed over it.
[[nodiscard]] Error reemplazarDurable(const std::string& ruta, std::string_view datos);

}  // namespace pdv
