// System libraries that the program loads when it first needs them.
#pragma once

#include <windows.h>

namespace pdv {

// Only the system folder is searched, so a DLL of the same name planted
// beside the program or in the current folder is never loaded. Every system
// DLL that the program loads goes through here.
[[nodiscard]] inline HMODULE abrirDelSistema(const wchar_t* nombre) {
    return LoadLibraryExW(nombre, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// An export of a loaded library as a function of type F; null when missing.
template <class F>
[[nodiscard]] F funcionDe(HMODULE m, const char* nombre) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, nombre)));
}

}  // namespace pdv
