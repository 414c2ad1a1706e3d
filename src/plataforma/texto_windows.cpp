#include "plataforma/texto_windows.h"

#include <windows.h>

#include <cwchar>

#include "base/unicode.h"

namespace pdv {

std::string aUtf8(std::wstring_view w) {
    return utf16AUtf8(reinterpret_cast<const std::uint16_t*>(w.data()), w.size());
}

std::string aUtf8(const wchar_t* w) { return w ? aUtf8(std::wstring_view(w, std::wcslen(w))) : std::string(); }

std::wstring aUtf16(std::string_view s) {
    std::wstring r;
    r.reserve(s.size());
    utf8AUtf16(s, [&](std::uint16_t u) { r += static_cast<wchar_t>(u); });
    return r;
}

std::string mensajeDelSistema(unsigned long codigo) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string r;
    if (n && buf) {
        r = aUtf8(std::wstring_view(buf, n));
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' '))
            r.pop_back();
    }
    if (buf) LocalFree(buf);
    if (r.empty()) r = "error " + std::to_string(codigo) + " de Windows";
    return r;
}

}  // namespace pdv
