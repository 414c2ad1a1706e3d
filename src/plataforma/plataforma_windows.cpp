#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "plataforma/plataforma.h"
#include "plataforma/texto_windows.h"

namespace pdv {

HoraLocal horaLocal() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::string rutaDelEjecutable() {
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return aUtf8(buf);
        }
        if (buf.size() > 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

namespace {
// A real console gets UTF-16 through WriteConsoleW, whatever its code page;
// a file or a pipe gets the UTF-8 bytes.
void escribirEn(DWORD cual, std::string_view t) {
    HANDLE h = GetStdHandle(cual);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD modo;
    if (GetConsoleMode(h, &modo)) {
        std::wstring w = aUtf16(t);
        const wchar_t* p = w.data();
        std::size_t resto = w.size();
        while (resto > 0) {
            DWORD escritos = 0;
            if (!WriteConsoleW(h, p, static_cast<DWORD>(resto), &escritos, nullptr) || escritos == 0) return;
            p += escritos;
            resto -= escritos;
        }
        return;
    }
    while (!t.empty()) {
        DWORD escritos = 0;
        if (!WriteFile(h, t.data(), static_cast<DWORD>(t.size()), &escritos, nullptr) || escritos == 0) return;
        t.remove_prefix(escritos);
    }
}
}  // namespace

void escribirSalida(std::string_view texto) { escribirEn(STD_OUTPUT_HANDLE, texto); }
void escribirError(std::string_view texto) { escribirEn(STD_ERROR_HANDLE, texto); }

const char* nombreDelSistema() { return "windows"; }
char separador() { return '\\'; }

void prepararSocketDeEscucha(std::intptr_t s) {
    BOOL uno = TRUE;
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&uno),
               sizeof uno);
}

// Sockets are handles, bounded only by memory.
std::size_t ampliarDescriptores() { return 0; }

void ignorarRechazosUdp(std::intptr_t s) {
    // SIO_UDP_CONNRESET, from the public reference of WSAIoctl.
    const DWORD sioUdpConnreset = IOC_IN | IOC_VENDOR | 12;
    BOOL no = FALSE;
    DWORD devuelto = 0;
    WSAIoctl(static_cast<SOCKET>(s), sioUdpConnreset, &no, sizeof no, nullptr, 0, &devuelto, nullptr, nullptr);
}

std::vector<std::string> argumentosDelPrograma(int, char**) {
    std::vector<std::string> r;
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return r;
    for (int i = 1; i < n; ++i) r.push_back(aUtf8(w[i]));
    LocalFree(w);
    return r;
}

void prepararProceso() {}

void devolverMemoriaLibre() {}

}  // namespace pdv
