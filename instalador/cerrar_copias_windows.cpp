// cerrar-copias CARPETA [PROGRAMA]: ends the running corvel.exe and
// puntodeventa.exe (or only PROGRAMA, one of them) whose executable is in
// CARPETA (not in its subfolders), so that the installer and the uninstaller
// can replace or remove them. Copies installed elsewhere are left alone. Exit status 0 when none is left running, 1 when
// one could not be ended, 2 on a wrong command line.
//
// cerrar-copias --abrir-servicio CARPETA SEGUNDOS: the print service of a new
// version with the shortest time without printing. Starts the new
// CARPETA\corvel.exe with --esperar-puerto=SEGUNDOS; once it says that it
// waits for the port (or already listens), ends the other corvel.exe copies of
// CARPETA (every one but the new one, told apart by its process id), so the
// new one takes the port the moment the old one lets it go; then waits until
// it says it listens. Exit status 0 when it listens; 1 when it listens but
// another copy could not be ended; 4 when it does not listen (it is ended, and
// the output says why, in one line).
//
// The installer's other needs of native code:
//   cerrar-copias --anotar LOG LINEA: appends to LOG (made with its folder when
//     missing) the date, two spaces and the text of the UTF-16 file LINEA, as
//     a UTF-8 line, the way the update run writes its own log lines.
//   cerrar-copias --usuario: 3 and a message when this process runs as another
//     account than the user of its session (elevated with an administrator's
//     password), else 0.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <fcntl.h>
#include <io.h>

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
    // UTF-16LE: nsExec reads other output in the ANSI code page, which would
    // spoil every accent of the log line.
    std::fwrite(texto.data(), sizeof(wchar_t), texto.size(), stdout);
    std::fflush(stdout);
}

std::string utf8(const std::wstring& texto) {
    int n = WideCharToMultiByte(CP_UTF8, 0, texto.c_str(), static_cast<int>(texto.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto.c_str(), static_cast<int>(texto.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring desdeUtf8(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

int anotar(const std::wstring& log, const std::wstring& archivoDeLinea) {
    std::wstring linea;
    if (FILE* f = _wfopen(archivoDeLinea.c_str(), L"rb")) {
        wchar_t c;
        while (std::fread(&c, sizeof c, 1, f) == 1) linea += c;
        std::fclose(f);
    }
    if (!linea.empty() && linea.front() == 0xFEFF) linea.erase(0, 1);
    // One line, whatever the text brought.
    for (wchar_t& c : linea)
        if (c == L'\r' || c == L'\n') c = L' ';
    while (!linea.empty() && linea.back() == L' ') linea.pop_back();
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t fecha[32];
    swprintf(fecha, 32, L"%04u-%02u-%02u %02u:%02u:%02u  ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    const std::string s = utf8(fecha + linea + L"\n");
    CreateDirectoryW(carpetaDe(log).c_str(), nullptr);
    // Appended in one write, as the update run does.
    HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD escritos = 0;
    BOOL ok = WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &escritos, nullptr);
    CloseHandle(h);
    return ok && escritos == s.size() ? 0 : 1;
}

int comprobarUsuario() {
    wchar_t propio[512];
    DWORD n = 512;
    if (!GetUserNameW(propio, &n)) return 0;
    LPWSTR deLaSesion = nullptr;
    DWORD largo = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName, &deLaSesion,
                                     &largo))
        return 0;
    const std::wstring sesion = deLaSesion ? deLaSesion : L"";
    WTSFreeMemory(deLaSesion);
    // A session with no user (a service's) has nobody else to install for.
    if (sesion.empty() || igualesSinMayusculas(sesion, propio)) return 0;
    decir(L"El instalador corre como el usuario «" + std::wstring(propio) + L"», pero la sesión es de «" + sesion +
          L"»: instalaría el programa en la carpeta de «" + std::wstring(propio) +
          L"». Córralo sin «Ejecutar como administrador», desde la sesión de «" + sesion + L"».\n");
    return 3;
}

struct Copia {
    HANDLE proceso;
    DWORD id;
    bool reciente;
};

// The copies running from the folder (but `salvo`), opened to be waited for and ended.
std::vector<Copia> buscarCopias(const std::wstring& carpeta, const std::wstring& solo, DWORD salvo = 0) {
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
        for (const wchar_t* n : nombres)
            esNuestro = esNuestro || (igualesSinMayusculas(e.szExeFile, n) && (solo.empty() || solo == n));
        if (!esNuestro || e.th32ProcessID == GetCurrentProcessId() || e.th32ProcessID == salvo) continue;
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
            // corvel.exe never is the update run: no wait for it, it is the
            // print service, and the new one waits for the port.
            reciente = ahora100ns - c < 10ULL * 10000000ULL && !igualesSinMayusculas(e.szExeFile, L"corvel.exe");
        }
        copias.push_back({p, e.th32ProcessID, reciente});
    }
    CloseHandle(foto);
    return copias;
}


// Ends the copies found (but `salvo`); 0, or 1 with what was left said.
int cerrarCopias(const std::wstring& carpeta, const std::wstring& solo, DWORD salvo, int& cerradas) {
    // A copy may start while others end (the log-on entry, a user); a few rounds.
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        std::vector<Copia> copias = buscarCopias(carpeta, solo, salvo);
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
    if (!buscarCopias(carpeta, solo, salvo).empty()) {
        decir(L"siguen abriéndose copias del programa en " + carpeta + L"\n");
        return 1;
    }
    return 0;
}

// The last line the program wrote, without the date its log lines start with.
std::wstring ultimaLinea(const std::string& salida) {
    std::string s = salida;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (auto fin = s.find_last_of('\n'); fin != std::string::npos) s.erase(0, fin + 1);
    // "YYYY/MM/DD hh:mm:ss "
    if (s.size() > 20 && s[4] == '/' && s[7] == '/' && s[13] == ':' && s[16] == ':' && s[19] == ' ') s.erase(0, 20);
    return desdeUtf8(s);
}

int abrirServicio(const std::wstring& carpeta, int segundos) {
    SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE leer = nullptr, escribir = nullptr;
    if (!CreatePipe(&leer, &escribir, &heredable, 0)) {
        decir(L"no se pudo abrir el programa de impresión: error " + std::to_wstring(GetLastError()));
        return 4;
    }
    SetHandleInformation(leer, HANDLE_FLAG_INHERIT, 0);
    // Only the pipe and NUL go to the service: a handle of the installer's
    // (its pipe to this helper) kept open by it would hold the installer up.
    for (DWORD cual : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(cual), HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &heredable, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = escribir;
    si.hStdError = escribir;
    const std::wstring programa = carpeta + L"\\corvel.exe";
    std::wstring linea = L"\"" + programa + L"\" --esperar-puerto=" + std::to_wstring(segundos);
    PROCESS_INFORMATION pi{};
    // Out of the installer's job when allowed, as the log-on entry starts it;
    // no console: there is nobody to read one.
    const DWORD banderas = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    auto crear = [&](DWORD mas) {
        return CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr, TRUE, banderas | mas, nullptr,
                              carpeta.c_str(), &si, &pi);
    };
    BOOL creado = crear(CREATE_BREAKAWAY_FROM_JOB);
    if (!creado && GetLastError() == ERROR_ACCESS_DENIED) creado = crear(0);
    const DWORD errorAlCrear = GetLastError();
    CloseHandle(escribir);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!creado) {
        CloseHandle(leer);
        decir(L"no se pudo abrir el programa de impresión " + programa + L": error " + std::to_wstring(errorAlCrear));
        return 4;
    }
    CloseHandle(pi.hThread);

    // What the new one says: "Esperando a que se libere el puerto" while the
    // old one holds it, "Escuchando en http://" once it listens
    // (servicio/servicio.h). Its start under load and the wait itself, bounded.
    const ULONGLONG fin = GetTickCount64() + (static_cast<ULONGLONG>(segundos) + 30) * 1000;
    std::string salida;
    bool otrasCerradas = false, escucha = false;
    int otras = 0, cerradas = 0;
    for (;;) {
        DWORD disponible = 0;
        const bool abierta = PeekNamedPipe(leer, nullptr, 0, nullptr, &disponible, nullptr);
        if (abierta && disponible > 0) {
            std::string trozo(disponible, '\0');
            DWORD leidos = 0;
            if (ReadFile(leer, trozo.data(), disponible, &leidos, nullptr)) salida.append(trozo.data(), leidos);
        }
        escucha = salida.find("Escuchando en http://") != std::string::npos;
        if (!otrasCerradas && (escucha || salida.find("Esperando a que se libere el puerto") != std::string::npos)) {
            otras = cerrarCopias(carpeta, L"corvel.exe", pi.dwProcessId, cerradas);
            otrasCerradas = true;
        }
        if (escucha || (!abierta && disponible == 0) || GetTickCount64() > fin) break;
        if (disponible == 0) Sleep(5);
    }
    CloseHandle(leer);
    if (!escucha) {
        const bool termino = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        if (termino)
            decir(L"el programa de impresión nuevo terminó sin escuchar: " + ultimaLinea(salida));
        else
            decir(L"el programa de impresión nuevo no llegó a escuchar en " + std::to_wstring(segundos + 30) + L" s");
        return 4;
    }
    CloseHandle(pi.hProcess);
    decir(L"programa de impresión abierto: proceso " + std::to_wstring(pi.dwProcessId) + L"; copias cerradas: " +
          std::to_wstring(cerradas));
    return otras == 0 ? 0 : 1;
}

}  // namespace

int wmain() {
    _setmode(_fileno(stdout), _O_BINARY);  // UTF-16 as it is, no CR added
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 4 && std::wstring(argv[1]) == L"--anotar") return anotar(argv[2], argv[3]);
    if (argv && argc == 2 && std::wstring(argv[1]) == L"--usuario") return comprobarUsuario();
    if (argv && argc == 4 && std::wstring(argv[1]) == L"--abrir-servicio") {
        const int segundos = _wtoi(argv[3]);
        if (segundos > 0 && segundos <= 600) return abrirServicio(sinBarraFinal(rutaCompleta(argv[2])), segundos);
    }
    const std::wstring solo = argv && argc == 3 ? argv[2] : L"";
    bool conocido = solo.empty();
    for (const wchar_t* n : nombres) conocido = conocido || solo == n;
    if (!argv || argc < 2 || argc > 3 || !conocido) {
        decir(L"uso: cerrar-copias CARPETA [corvel.exe|puntodeventa.exe] | --abrir-servicio CARPETA SEGUNDOS | "
              L"--anotar LOG LINEA | --usuario\n");
        return 2;
    }
    const std::wstring carpeta = sinBarraFinal(rutaCompleta(argv[1]));
    LocalFree(argv);

    int cerradas = 0;
    if (cerrarCopias(carpeta, solo, 0, cerradas) != 0) return 1;
    decir(L"copias cerradas: " + std::to_wstring(cerradas) + L"\n");
    return 0;
}
