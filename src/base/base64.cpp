/*
 * Converts between bytes and padded Base64 text. Both decoders share one routine that drops line
 * breaks, then checks and unpacks groups of four characters, giving nullopt at the first invalid
 * one; the strict variant also rejects nonzero unused bits. The encoder writes no line breaks and
 * leaves those bits zero, so its output passes the strict decoder.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace pdv {

namespace {
std::optional<std::string> decodificar(std::string_view texto, bool estricto) {
    // Built once, on the first call; -1 marks bytes outside the alphabet, which is why the
    // elements are signed.
    static const auto tabla = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
        return t;
    }();
    std::string limpio;
    limpio.reserve(texto.size());
    for (char c : texto)
        if (c != '\r' && c != '\n') limpio += c;
    // Empty text, or text of line breaks alone, passes this test and decodes to an empty string,
    // not nullopt.
    if (limpio.size() % 4 != 0) return std::nullopt;
    std::string r;
    r.reserve(limpio.size() / 4 * 3);
    for (std::size_t i = 0; i < limpio.size(); i += 4) {
        bool ultimo = i + 4 == limpio.size();
        int v[4];
        int relleno = 0;
        for (int k = 0; k < 4; ++k) {
            char c = limpio[i + k];
            if (c == '=') {
                // Padding only at the end of the last group: "xx==" or "xxx=".
                if (!ultimo || k < 2) return std::nullopt;
                ++relleno;
                v[k] = 0;
                continue;
            }
            // Rejects data after padding, as in "QQ=A".
            if (relleno) return std::nullopt;
            v[k] = tabla[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Two padding signs leave four unused bits in v[1]. "QQ==" and "QR==" both decode to "A"
        // leniently, but R is 17, whose low bit is set, so strict mode rejects it.
        if (estricto && relleno == 2 && (v[1] & 0x0F)) return std::nullopt;
        if (estricto && relleno == 1 && (v[2] & 0x03)) return std::nullopt;
        r += static_cast<char>(n >> 16);
        if (relleno < 2) r += static_cast<char>((n >> 8) & 0xFF);
        if (relleno < 1) r += static_cast<char>(n & 0xFF);
    }
    return r;
}
}  // namespace

std::optional<std::string> deBase64(std::string_view texto) { return decodificar(texto, false); }
std::optional<std::string> deBase64Estricto(std::string_view texto) { return decodificar(texto, true); }

std::string aBase64(std::string_view d) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    r.reserve((d.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < d.size(); i += 3) {
        // The unsigned casts keep bytes above 0x7F from sign-extending over their neighbours'
        // bits.
        std::uint32_t n = (static_cast<unsigned char>(d[i]) << 16) | (static_cast<unsigned char>(d[i + 1]) << 8) |
                          static_cast<unsigned char>(d[i + 2]);
        r += a[n >> 18];
        r += a[(n >> 12) & 63];
        r += a[(n >> 6) & 63];
        r += a[n & 63];
    }
    // One or two bytes remain. For "A", n is 0x410000, both leading indexes are 16, and the result
    // is "QQ=="; two bytes give three characters and one padding sign.
    if (i < d.size()) {
        std::uint32_t n = static_cast<unsigned char>(d[i]) << 16;
        if (i + 1 < d.size()) n |= static_cast<unsigned char>(d[i + 1]) << 8;
        r += a[n >> 18];
        r += a[(n >> 12) & 63];
        r += i + 1 < d.size() ? a[(n >> 6) & 63] : '=';
        r += '=';
    }
    return r;
}

}  // namespace pdv
