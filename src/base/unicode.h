// UTF-8 and UTF-16 by hand, the same on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdv {

// Decodes the UTF-8 sequence at s[i]: its code point and length in n, or -1
// with n = 1 when the bytes are not valid UTF-8.
[[nodiscard]] long leerUtf8(std::string_view s, std::size_t i, std::size_t& n);

void agregarUtf8(std::string& r, std::uint32_t cp);

// UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16AUtf8(const std::uint16_t* p, std::size_t n);

// UTF-8 to UTF-16 units, appended one at a time; invalid bytes become U+FFFD.
template <class Agregar>
void utf8AUtf16(std::string_view s, Agregar agregar) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        long cp = leerUtf8(s, i, n);
        i += n;
        if (cp < 0) cp = 0xFFFD;
        auto c = static_cast<std::uint32_t>(cp);
        if (c >= 0x10000) {
            c -= 0x10000;
            agregar(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            agregar(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            agregar(static_cast<std::uint16_t>(c));
        }
    }
}

}  // namespace pdv
