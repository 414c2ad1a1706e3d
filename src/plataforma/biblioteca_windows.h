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

}  // namespace pdv
