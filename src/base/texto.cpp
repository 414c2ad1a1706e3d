#include "base/texto.h"

#include "base/unicode.h"

namespace pdv {

namespace {

char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool esEspacio(long c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = minuscula(c);
    return r;
}

bool igualesSinMayusculas(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

std::string_view sinBlancos(std::string_view s) {
    while (!s.empty() && esBlanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && esBlanco(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view recortarEspacios(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = 1;
        if (!esEspacio(leerUtf8(s, i, n))) break;
        i += n;
    }
    s.remove_prefix(i);
    // From the end: find the start of the last code point and test it.
    while (!s.empty()) {
        std::size_t j = s.size() - 1;
        while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80 && s.size() - j < 4) --j;
        std::size_t n = 1;
        long c = leerUtf8(s, j, n);
        if (j + n != s.size() || !esEspacio(c)) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace pdv
