/*
 * Writes and renames files on Windows through Win32 calls, turning UTF-8 paths into UTF-16 for
 * each one. Both "name taken" codes are reported through yaExiste, which escribirPorTemporal needs
 * in order to try another name. The permission bits have no effect here.
 */
#include <windows.h>

#include <cerrno>

#include "plataforma/archivos.h"
#include "base/formato.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {
Error escribirCon(const std::string& r, std::string_view datos, DWORD disposicion, bool& yaExiste) {
    yaExiste = false;
    std::wstring w = aUtf16(r);
    // Share mode 0 keeps other processes from opening the file until the handle is closed.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, disposicion, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // CREATE_NEW fails this way on a taken name. CREATE_ALWAYS also leaves
        // ERROR_ALREADY_EXISTS when it replaces a file, but then the handle is valid and the code
        // is not looked at.
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) yaExiste = true;
        return errorf("no se pudo crear %s: %s", r, mensajeDelSistema(e));
    }
    const char* p = datos.data();
    std::size_t resto = datos.size();
    while (resto > 0) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // is written as 1, 1 and 0.5.
        DWORD trozo = resto > (1u << 30) ? (1u << 30) : static_cast<DWORD>(resto);
        DWORD escritos = 0;
        if (!WriteFile(h, p, trozo, &escritos, nullptr)) {
            // Read before CloseHandle, which could change the last error.
            DWORD e = GetLastError();
            CloseHandle(h);
            return errorf("no se pudo escribir %s: %s", r, mensajeDelSistema(e));
        }
        p += escritos;
        resto -= escritos;
    }
    CloseHandle(h);
    return {};
}
}  // namespace

Error escribirArchivo(const std::string& r, std::string_view datos, unsigned) {
    bool existe;
    return escribirCon(r, datos, CREATE_ALWAYS, existe);
}

Error escribirArchivoNuevo(const std::string& r, std::string_view datos, bool& yaExiste, unsigned) {
    return escribirCon(r, datos, CREATE_NEW, yaExiste);
}

Resultado<std::string> escribirConNombreLibre(const std::string& carpeta,
                                              const std::function<std::string(int)>& nombre,
                                              std::string_view datos, unsigned modo) {
    return escribirPorTemporal(carpeta, nombre, datos, modo);
}

Error moverSinReemplazar(const std::string& desde, const std::string& hacia, bool& yaExiste) {
    yaExiste = false;
    // Without MOVEFILE_REPLACE_EXISTING a taken name is refused.
    if (MoveFileExW(aUtf16(desde).c_str(), aUtf16(hacia).c_str(), 0)) return {};
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) yaExiste = true;
    return errorf("no se pudo guardar %s: %s", hacia, mensajeDelSistema(e));
}

Error reemplazarArchivo(const std::string& desde, const std::string& hacia) {
    // Write-through makes the call return only once the move has reached the disk.
    if (!MoveFileExW(aUtf16(desde).c_str(), aUtf16(hacia).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return errorf("no se pudo renombrar %s: %s", desde, mensajeDelSistema(GetLastError()));
    return {};
}

Resultado<std::FILE*> abrirArchivoPrivado(const std::string& ruta, bool anexar) {
    // Windows keeps who may read a file in its ACL, inherited from the folder.
    std::FILE* f = _wfopen(aUtf16(ruta).c_str(), anexar ? L"ab" : L"wb");
    // _wfopen reports through errno, not GetLastError.
    if (!f) return errorf("no se pudo crear %s: %s", ruta, textoDelErrno(errno));
    return f;
}

}  // namespace pdv
