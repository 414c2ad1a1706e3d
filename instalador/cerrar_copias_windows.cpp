// cerrar-copias CARPETA: ends the running corvel.exe and puntodeventa.exe
// whose executable is in CARPETA (not in its subfolders), so that the
// installer and the uninstaller can replace or remove them. Copies installed
// elsewhere are left alone. Exit status 0 when none is left running, 1 when
// one could not be ended, 2 on a wrong command line.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t* const nombres[] = {L"corvel.exe", L"puntodeventa.exe"};

bool igualesSinMayusculas(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring rutaCompleta(const std::wstring& r) {
    DWORD n = GetFullPathNameW(r.c_str(), 0, nullptr, nullptr);
    if (n == 0) return r;
    std::wstring s(n, L'\0');
    n = GetFullPathNameW(r.c_str(), n, s.data(), nullptr);
    s.resize(n);
    return s;
}

std::wstring carpetaDe(std::wstring r) {
    auto p = r.find_last_of(L"\\/");
    return p == std::wstring::npos ? std::wstring() : r.substr(0, p);
}

std::wstring sinBarraFinal(std::wstring r) {
    while (r.size() > 3 && (r.back() == L'\\' || r.back() == L'/')) r.pop_back();
    return r;
}

void decir(const std::wstring& texto) {
    // UTF-8 on the output, whatever reads it.
    int n = WideCharToMultiByte(CP_UTF8, 0, texto.c_str(), static_cast<int>(texto.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto.c_str(), static_cast<int>(texto.size()), s.data(), n, nullptr, nullptr);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

struct Copia {
    HANDLE proceso;
    DWORD id;
    bool reciente;
};

// The copies running from the folder, opened to be waited for and ended.
std::vector<Copia> buscarCopias(const std::wstring& carpeta) {
    std::vector<Copia> copias;
    HANDLE foto = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (foto == INVALID_HANDLE_VALUE) return copias;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    FILETIME ahora;
    GetSystemTimeAsFileTime(&ahora);
    const ULONGLONG ahora100ns = (static_cast<ULONGLONG>(ahora.dwHighDateTime) << 32) | ahora.dwLowDateTime;
    for (BOOL hay = Process32FirstW(foto, &e); hay; hay = Process32NextW(foto, &e)) {
        bool esNuestro = false;
        for (const wchar_t* n : nombres) esNuestro = esNuestro || igualesSinMayusculas(e.szExeFile, n);
        if (!esNuestro || e.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                               e.th32ProcessID);
        if (!p) continue;
        wchar_t imagen[32768];
        DWORD largo = 32768;
        if (!QueryFullProcessImageNameW(p, 0, imagen, &largo) ||
            !igualesSinMayusculas(carpetaDe(std::wstring(imagen, largo)), carpeta)) {
            CloseHandle(p);
            continue;
        }
        FILETIME creado, fin, nucleo, usuario;
        bool reciente = false;
        if (GetProcessTimes(p, &creado, &fin, &nucleo, &usuario)) {
            const ULONGLONG c = (static_cast<ULONGLONG>(creado.dwHighDateTime) << 32) | creado.dwLowDateTime;
            reciente = ahora100ns - c < 10ULL * 10000000ULL;
        }
        copias.push_back({p, e.th32ProcessID, reciente});
    }
    CloseHandle(foto);
    return copias;
}

}  // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) {
        decir(L"uso: cerrar-copias CARPETA\n");
        return 2;
    }
    const std::wstring carpeta = sinBarraFinal(rutaCompleta(argv[1]));
    LocalFree(argv);

    int cerradas = 0;
    // A copy may start while others end (the log-on entry, a user); a few rounds.
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        std::vector<Copia> copias = buscarCopias(carpeta);
        if (copias.empty()) break;
        // A copy started moments ago is most likely the update run that
        // started this installer: it ends by itself once it has written its log.
        for (const Copia& c : copias)
            if (c.reciente) WaitForSingleObject(c.proceso, 3000);
        for (const Copia& c : copias) {
            if (WaitForSingleObject(c.proceso, 0) != WAIT_OBJECT_0) {
                TerminateProcess(c.proceso, 1);
                ++cerradas;
            }
        }
        bool quedan = false;
        for (const Copia& c : copias) {
            if (WaitForSingleObject(c.proceso, 10000) != WAIT_OBJECT_0) {
                decir(L"no terminó el proceso " + std::to_wstring(c.id) + L" de " + carpeta + L"\n");
                quedan = true;
            }
            CloseHandle(c.proceso);
        }
        if (quedan) return 1;
    }
    if (!buscarCopias(carpeta).empty()) {
        decir(L"siguen abriéndose copias del programa en " + carpeta + L"\n");
        return 1;
    }
    decir(L"copias cerradas: " + std::to_wstring(cerradas) + L"\n");
    return 0;
}
