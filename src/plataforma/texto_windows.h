// UTF-8 and UTF-16 conversions for calls into Windows.
#pragma once

#include <string>
#include <string_view>

namespace pdv {

// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string aUtf8(std::wstring_view w);
[[nodiscard]] std::string aUtf8(const wchar_t* w);  // null gives ""
// Invalid UTF-8 bytes become U+FFFD.
[[nodiscard]] std::wstring aUtf16(std::string_view s);
// The system's message for a last-error code, in UTF-8, without the final line end.
[[nodiscard]] std::string mensajeDelSistema(unsigned long codigo);

}  // namespace pdv
