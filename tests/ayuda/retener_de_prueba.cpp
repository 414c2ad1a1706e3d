// Stands in, in a test Wine prefix, for what keeps an installation busy:
//   retener-de-prueba archivo RUTA: another program holding RUTA open without
//     sharing its deletion (an antivirus scan, a backup), so that the file can
//     be neither deleted nor renamed;
//   retener-de-prueba ventana: the cashier's window, which holds the mutex
//     "Local\PuntoDeVenta.Ventana" for its whole life.
// Prints "listo" once it holds it, then waits until it is ended, or ends by
// itself after 10 minutes, so that none outlives the test that started it.
//
//   retener-de-prueba libre RUTA: 0 once RUTA could be renamed (opened for
//     deletion), within 10 s; 1 and the system's error when something still
//     holds it.
//   retener-de-prueba libre ventana: 0 once no process holds the window's
//     mutex, within 10 s; 1 when one still does.
#include <windows.h>

#include <cstdio>

namespace {
const wchar_t* const nombreDelMutex = L"Local\\PuntoDeVenta.Ventana";

// Tries every 50 ms for up to 10 s.
template <class Probar>
bool enDiezSegundos(Probar probar) {
    for (int i = 0; i < 200; ++i) {
        if (probar()) return true;
        Sleep(50);
    }
    return false;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    HANDLE h = nullptr;
    if (argc == 3 && lstrcmpW(argv[1], L"libre") == 0 && lstrcmpW(argv[2], L"ventana") == 0) {
        // A holder ended from outside (a signal to its Wine process) lets the
        // mutex go only once the prefix's server has seen it end.
        const bool libre = enDiezSegundos([] {
            HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, nombreDelMutex);
            if (m) CloseHandle(m);
            return !m;
        });
        std::printf(libre ? "libre\n" : "sigue en uso: el mutex de la ventana\n");
        return libre ? 0 : 1;
    }
    if (argc == 3 && lstrcmpW(argv[1], L"libre") == 0) {
        DWORD error = 0;
        const bool libre = enDiezSegundos([&] {
            HANDLE f = CreateFileW(argv[2], DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f != INVALID_HANDLE_VALUE) {
                CloseHandle(f);
                return true;
            }
            error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND;
        });
        if (libre)
            std::printf("libre\n");  // also a file that is gone: nothing holds it
        else
            std::printf("sigue en uso: error %lu\n", error);
        return libre ? 0 : 1;
    }
    if (argc == 3 && lstrcmpW(argv[1], L"archivo") == 0) {
        h = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) h = nullptr;
    } else if (argc == 2 && lstrcmpW(argv[1], L"ventana") == 0) {
        h = CreateMutexW(nullptr, FALSE, nombreDelMutex);
        if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
            std::printf("ya hay una ventana\n");
            return 1;
        }
    } else {
        std::printf("uso: retener-de-prueba archivo RUTA | ventana | libre RUTA | libre ventana\n");
        return 2;
    }
    if (!h) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("listo\n");
    std::fflush(stdout);
    Sleep(10 * 60 * 1000);
    return 0;
}
