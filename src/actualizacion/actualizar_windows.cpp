// The start of the installer on Windows.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <system_error>

#include "actualizacion/actualizar.h"
#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/plataforma.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

// The null device, inheritable, for the installer's standard handles.
HANDLE abrirNulo(DWORD acceso) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return CreateFileW(L"NUL", acceso, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

bool ventanaDeLaCajaAbierta() {
    // The mutex the window claims for its whole life (one window per session).
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\PuntoDeVenta.Ventana");
    if (!m) return false;
    CloseHandle(m);
    return true;
}

Error correrInstalador(const std::string& ruta) {
    const std::wstring programa = aUtf16(ruta);
    // The path quoted, so that spaces in it cannot make another program of it.
    std::wstring linea = L"\"" + programa + L"\" /S";

    HANDLE entrada = abrirNulo(GENERIC_READ);
    HANDLE salida = abrirNulo(GENERIC_WRITE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = entrada;
    si.hStdOutput = salida;
    si.hStdError = salida;
    const BOOL heredar = entrada != INVALID_HANDLE_VALUE && salida != INVALID_HANDLE_VALUE;
    if (!heredar) si.dwFlags = 0;

    auto arrancar = [&](DWORD banderas) {
        PROCESS_INFORMATION pi{};
        std::wstring copia = linea;  // CreateProcessW may write into it
        if (!CreateProcessW(programa.c_str(), copia.data(), nullptr, nullptr, heredar, banderas, nullptr, nullptr, &si,
                            &pi))
            return GetLastError();
        // Nobody waits for the installer.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return static_cast<DWORD>(ERROR_SUCCESS);
    };
    DWORD r = arrancar(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
    // A job that forbids breaking away refuses the first start; once more without it.
    if (r != ERROR_SUCCESS) r = arrancar(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);

    if (entrada != INVALID_HANDLE_VALUE) CloseHandle(entrada);
    if (salida != INVALID_HANDLE_VALUE) CloseHandle(salida);
    if (r != ERROR_SUCCESS) return errorf("no se pudo arrancar %s: %s", ruta, mensajeDelSistema(r));
    return {};
}

}  // namespace pdv
