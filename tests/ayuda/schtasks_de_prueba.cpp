// Stands in for Windows' schtasks.exe in a test Wine prefix (Wine's own
// cannot create tasks). Knows /Create /TN NAME /XML FILE [/F], /Delete /TN
// NAME [/F] and /Query /TN NAME; keeps each task as its XML in
// "tareas-de-prueba\NAME.xml" beside itself and appends every command line,
// as UTF-8, to "schtasks-llamadas.log" there. Exit status as schtasks: 0 done,
// 1 failed (unknown task, missing file, bad switches). While a file
// "schtasks-rechaza.txt" is beside it, every call fails with its text, as
// when a policy forbids the user to make tasks.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring carpetaPropia() {
    wchar_t w[32768];
    DWORD n = GetModuleFileNameW(nullptr, w, 32768);
    std::wstring s(w, n);
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

std::string utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

bool es(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

void anotar(const std::wstring& carpeta, const std::wstring& linea) {
    if (FILE* f = _wfopen((carpeta + L"schtasks-llamadas.log").c_str(), L"ab")) {
        std::string s = utf8(linea) + "\n";
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int wmain() {
    const std::wstring carpeta = carpetaPropia();
    std::wstring linea = GetCommandLineW();
    anotar(carpeta, linea);

    if (FILE* f = _wfopen((carpeta + L"schtasks-rechaza.txt").c_str(), L"rb")) {
        char b[512];
        std::size_t n = std::fread(b, 1, sizeof b, f);
        std::fclose(f);
        std::fwrite(b, 1, n, stdout);
        return 1;
    }

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(linea.c_str(), &argc);
    if (!argv) return 1;
    std::wstring accion, nombre, xml;
    for (int i = 1; i < argc; ++i) {
        if (es(argv[i], L"/Create") || es(argv[i], L"/Delete") || es(argv[i], L"/Query")) {
            accion = argv[i] + 1;
        } else if (es(argv[i], L"/TN") && i + 1 < argc) {
            nombre = argv[++i];
        } else if (es(argv[i], L"/XML") && i + 1 < argc) {
            xml = argv[++i];
        } else if (!es(argv[i], L"/F")) {
            std::fwprintf(stderr, L"ERROR: opción desconocida %ls\n", argv[i]);
            return 1;
        }
    }
    LocalFree(argv);
    if (nombre.empty() || nombre.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) return 1;
    const std::wstring tareas = carpeta + L"tareas-de-prueba\\";
    CreateDirectoryW(tareas.c_str(), nullptr);
    const std::wstring archivo = tareas + nombre + L".xml";
    if (es(accion.c_str(), L"Create")) {
        if (xml.empty()) return 1;
        return CopyFileW(xml.c_str(), archivo.c_str(), FALSE) ? 0 : 1;
    }
    if (es(accion.c_str(), L"Delete")) return DeleteFileW(archivo.c_str()) ? 0 : 1;
    if (es(accion.c_str(), L"Query")) return GetFileAttributesW(archivo.c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : 1;
    return 1;
}
