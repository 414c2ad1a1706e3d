/*
 * Turns message templates and their arguments into text. The templates in formato.h wrap each
 * argument in an Arg and pass the list to formatear, which takes one Arg per verb, asks it for its
 * text and sends that through entreComillas when the verb is %q. An Arg holds views and pointers
 * to texts, errors and lists, so those must outlive the call.
 */
#include "base/formato.h"

#include <cstdio>

#include "base/unicode.h"

namespace pdv {

std::string entreComillas(std::string_view s) {
    std::string r = "\"";
    char buf[32];
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        long cp = leerUtf8(s, i, n);
        if (cp < 0) {
            // A byte that does not decode is shown by its own value, so 0xFF becomes \xff and
            // stays visible in the message.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            r += buf;
        } else if (cp == '"' || cp == '\\') {
            r += '\\';
            r += static_cast<char>(cp);
        } else if (cp == '\n') {
            r += "\\n";
        } else if (cp == '\r') {
            r += "\\r";
        } else if (cp == '\t') {
            r += "\\t";
        } else if (cp == '\a') {
            r += "\\a";
        } else if (cp == '\b') {
            r += "\\b";
        } else if (cp == '\f') {
            r += "\\f";
        } else if (cp == '\v') {
            r += "\\v";
        } else if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            r += buf;
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
                   cp == 0xFEFF) {
            std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08lx" : "\\u%04lx", cp);
            r += buf;
        } else {
            r.append(s.substr(i, n));
        }
        i += n;
    }
    r += '"';
    return r;
}

std::string Arg::texto() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                return std::string(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, const Error*>) {
                return *v ? v->texto() : std::string("<nil>");
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else {
                // What remains is the pointer to a list of texts, joined by single spaces: "a" and
                // "b" give [a b], an empty list gives [].
                std::string r = "[";
                for (std::size_t i = 0; i < v->size(); ++i) {
                    if (i) r += ' ';
                    r += (*v)[i];
                }
                r += ']';
                return r;
            }
        },
        v_);
}

std::string formatear(std::string_view plantilla, std::initializer_list<Arg> args) {
    std::string r;
    r.reserve(plantilla.size() + 32);
    auto it = args.begin();
    for (std::size_t i = 0; i < plantilla.size(); ++i) {
        char c = plantilla[i];
        // A lone % at the very end has no verb after it and is copied as it is.
        if (c != '%' || i + 1 == plantilla.size()) {
            r += c;
            continue;
        }
        char verbo = plantilla[++i];
        if (verbo == '%') {
            r += '%';
            continue;
        }
        // With too few arguments the verb is marked in the text, as in "%!s(FALTA)", instead of
        // reading past the list. Surplus arguments are ignored.
        if (it == args.end()) {
            r += "%!";
            r += verbo;
            r += "(FALTA)";
            continue;
        }
        const Arg& a = *it++;
        // Only %q changes the form. The other letters are not checked against the argument's type,
        // so %d with a text prints that text.
        if (verbo == 'q')
            r += entreComillas(a.texto());
        else
            r += a.texto();
    }
    return r;
}

}  // namespace pdv
