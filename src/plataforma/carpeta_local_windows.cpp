#include <windows.h>
#include <shlobj.h>

#include <string>

#include "plataforma/carpeta_local.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {
// FOLDERID_LocalAppData, from the public reference of known folders.
const GUID carpetaLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
}  // namespace

std::string carpetaDeDatosLocales() {
    PWSTR w = nullptr;
    if (SHGetKnownFolderPath(carpetaLocalAppData, 0, nullptr, &w) == S_OK && w) {
        std::string r = aUtf8(w);
        CoTaskMemFree(w);
        if (!r.empty()) return r;
    } else if (w) {
        CoTaskMemFree(w);
    }
    // The variable names the same folder when the shell cannot.
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, static_cast<DWORD>(std::size(buf)));
    if (n > 0 && n < std::size(buf)) return aUtf8(std::wstring_view(buf, n));
    return {};
}

}  // namespace pdv
