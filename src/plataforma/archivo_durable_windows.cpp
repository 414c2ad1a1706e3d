#include "plataforma/archivo_durable.h"

#include <windows.h>

#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

Error escribirTodo(HANDLE h, std::string_view datos, const std::string& ruta) {
    const char* p = datos.data();
    std::size_t resto = datos.size();
    while (resto > 0) {
        DWORD trozo = resto > (1u << 30) ? (1u << 30) : static_cast<DWORD>(resto);
        DWORD escritos = 0;
        if (!WriteFile(h, p, trozo, &escritos, nullptr))
            return errorf("no se pudo escribir %s: %s", ruta, mensajeDelSistema(GetLastError()));
        p += escritos;
        resto -= escritos;
    }
    return {};
}

class AnotacionesWindows final : public ArchivoDeAnotaciones {
public:
    AnotacionesWindows(HANDLE h, std::string ruta) : h_(h), ruta_(std::move(ruta)) {}
    ~AnotacionesWindows() override { CloseHandle(h_); }
    AnotacionesWindows(const AnotacionesWindows&) = delete;
    AnotacionesWindows& operator=(const AnotacionesWindows&) = delete;

    Error anotar(std::string_view datos) override {
        if (Error e = escribirTodo(h_, datos, ruta_)) return e;
        if (!FlushFileBuffers(h_))
            return errorf("no se pudo guardar %s: %s", ruta_, mensajeDelSistema(GetLastError()));
        return {};
    }

private:
    HANDLE h_;
    std::string ruta_;
};

}  // namespace

// NTFS journals names and sizes itself: flushing the file's data is enough.
Resultado<std::unique_ptr<ArchivoDeAnotaciones>> abrirAnotaciones(const std::string& ruta) {
    HANDLE h = CreateFileW(aUtf16(ruta).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return errorf("no se pudo abrir %s: %s", ruta, mensajeDelSistema(GetLastError()));
    return std::unique_ptr<ArchivoDeAnotaciones>(std::make_unique<AnotacionesWindows>(h, ruta));
}

Error reemplazarDurable(const std::string& ruta, std::string_view datos) {
    std::string temporal = ruta + ".nuevo";
    std::wstring w = aUtf16(temporal);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return errorf("no se pudo crear %s: %s", temporal, mensajeDelSistema(GetLastError()));
    Error e = escribirTodo(h, datos, temporal);
    if (!e && !FlushFileBuffers(h))
        e = errorf("no se pudo guardar %s: %s", temporal, mensajeDelSistema(GetLastError()));
    CloseHandle(h);
    if (!e) e = reemplazarArchivo(temporal, ruta);
    if (e) DeleteFileW(w.c_str());
    return e;
}

}  // namespace pdv
