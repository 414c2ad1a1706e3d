/*
 * Parses JSON text into a tree of Valor and supplies the non-template parts that json.h uses to
 * decode that tree and to write JSON. analizarCon runs a Lector, whose valor picks a reader by the
 * first character; objeto and lista call valor again for what they contain. The readers share one
 * cursor and return at the first error, which travels up unchanged and discards the partial tree.
 * Decoding works later on the finished tree, naming the offending field by its dotted path.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/formato.h"
#include "base/unicode.h"

namespace pdv::json {

namespace {

// Deeper nesting than this is refused: no reply or file of the program comes
// close, and it keeps recursion bounded.
constexpr std::size_t profundidadMaxima = 256;

// RFC 8259 grammar. Text inside strings is read as the Overview's reader
// does: bytes that are not UTF-8 and unpaired surrogate escapes become
// U+FFFD instead of failing, and a number too large for a double is kept as
// written (with an infinite value), so that it fails only where a field
// reads it.
class Lector {
public:
    explicit Lector(std::string_view t) : t_(t) {}

    // Expects v freshly constructed: null sets no field at all, and false relies on booleano
    // already being false. nivel is the number of lists and objects around this value. On success
    // the cursor stands just after the value.
    Error valor(Valor& v, std::size_t nivel) {
        blancos();
        if (i_ >= t_.size()) return invalido();
        char c = t_[i_];
        switch (c) {
            case '{': return objeto(v, nivel);
            case '[': return lista(v, nivel);
            case '"':
                v.tipo = Valor::Tipo::Texto;
                return texto(v.texto);
            case 't':
                v.tipo = Valor::Tipo::Booleano;
                v.booleano = true;
                return palabra("true");
            case 'f':
                v.tipo = Valor::Tipo::Booleano;
                return palabra("false");
            case 'n': return palabra("null");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return numero(v);
                return invalido();
        }
    }

    void blancos() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    [[nodiscard]] bool alFinal() const { return i_ >= t_.size(); }
    [[nodiscard]] std::size_t posicion() const { return i_; }

private:
    // The cursor counts from zero and the message from one, so a fault at the first character is
    // reported as byte 1.
    Error invalido() const { return errorf("no es JSON válido (byte %d)", i_ + 1); }

    Error palabra(std::string_view p) {
        // substr shortens itself at the end of the text, so a cut "tru" simply compares unequal.
        // Letters after the word, as in "nullx", are left for the caller to judge.
        if (t_.substr(i_, p.size()) != p) return invalido();
        i_ += p.size();
        return {};
    }

    Error objeto(Valor& v, std::size_t nivel) {
        // The outermost value has level 0, so 256 nested containers are accepted and the 257th is
        // refused.
        if (nivel >= profundidadMaxima) return Error::nuevo("el JSON tiene demasiados niveles");
        v.tipo = Valor::Tipo::Objeto;
        ++i_;
        blancos();
        // The empty object is settled here, before the loop. Inside the loop a key is required, so
        // "{"a":1,}" fails at the closing brace.
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return {};
        }
        for (;;) {
            blancos();
            if (i_ >= t_.size() || t_[i_] != '"') return invalido();
            std::string clave;
            if (Error e = texto(clave)) return e;
            blancos();
            if (i_ >= t_.size() || t_[i_] != ':') return invalido();
            ++i_;
            // The member is added first and its value is then read in place. The reference stays
            // valid because the nested call grows only that value's own containers, not this
            // vector.
            v.miembros.emplace_back(std::move(clave), Valor{});
            if (Error e = valor(v.miembros.back().second, nivel + 1)) return e;
            blancos();
            if (i_ >= t_.size()) return invalido();
            if (t_[i_] == '}') {
                ++i_;
                return {};
            }
            if (t_[i_] != ',') return invalido();
            ++i_;
        }
    }

    Error lista(Valor& v, std::size_t nivel) {
        if (nivel >= profundidadMaxima) return Error::nuevo("el JSON tiene demasiados niveles");
        v.tipo = Valor::Tipo::Lista;
        ++i_;
        blancos();
        // As with objects, the empty list is handled apart, so that in "[1,]" the bracket after
        // the comma reaches valor and is refused.
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return {};
        }
        for (;;) {
            v.lista.emplace_back();
            if (Error e = valor(v.lista.back(), nivel + 1)) return e;
            blancos();
            if (i_ >= t_.size()) return invalido();
            if (t_[i_] == ']') {
                ++i_;
                return {};
            }
            if (t_[i_] != ',') return invalido();
            ++i_;
        }
    }

    // Four hexadecimal digits after "\u"; -1 when they are not.
    long cuatroHex(std::size_t desde) const {
        if (desde + 4 > t_.size()) return -1;
        long v = 0;
        for (std::size_t k = desde; k < desde + 4; ++k) {
            char c = t_[k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return -1;
            // Each digit shifts the earlier ones by four bits: "00e9" ends as 14 * 16 + 9 = 233.
            v = v * 16 + d;
        }
        return v;
    }

    // Starts with the cursor on the opening quote and leaves it after the closing one. The decoded
    // text is appended to r, which may hold a partial text if an error is returned.
    Error texto(std::string& r) {
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= t_.size()) return invalido();
            auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return {};
            }
            // Control characters must come escaped; a raw line feed or tab inside a string is an
            // error.
            if (c < 0x20) return invalido();
            if (c >= 0x80) {
                std::size_t n = 1;
                if (leerUtf8(t_, i_, n) < 0)
                    r += "\xEF\xBF\xBD";
                else
                    r.append(t_.substr(i_, n));
                i_ += n;
                continue;
            }
            if (c != '\\') {
                r += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (i_ + 1 >= t_.size()) return invalido();
            char e = t_[i_ + 1];
            const char* simple = nullptr;
            switch (e) {
                case '"': simple = "\""; break;
                case '\\': simple = "\\"; break;
                case '/': simple = "/"; break;
                case 'b': simple = "\b"; break;
                case 'f': simple = "\f"; break;
                case 'n': simple = "\n"; break;
                case 'r': simple = "\r"; break;
                case 't': simple = "\t"; break;
                default: break;
            }
            if (simple) {
                r += simple;
                i_ += 2;
                continue;
            }
            if (e != 'u') {
                // Moves to the letter after the backslash, so that the reported byte is the
                // unknown escape itself.
                ++i_;
                return invalido();
            }
            long u = cuatroHex(i_ + 2);
            if (u < 0) {
                i_ += 2;
                return invalido();
            }
            // Six bytes are consumed: the backslash, the u and four digits.
            i_ += 6;
            if (u >= 0xD800 && u <= 0xDBFF && i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
                long bajo = cuatroHex(i_ + 2);
                if (bajo >= 0xDC00 && bajo <= 0xDFFF) {
                    i_ += 6;
                    agregarUtf8(r, static_cast<std::uint32_t>(0x10000 + ((u - 0xD800) << 10) + (bajo - 0xDC00)));
                    continue;
                }
            }
            // Only unpaired surrogates can still be in this range, as a full pair has already gone
            // back to the loop.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            agregarUtf8(r, static_cast<std::uint32_t>(u));
        }
    }

    // Called with the cursor on a minus sign or a digit. First the grammar is checked and the end
    // found, then the same stretch of text is converted.
    Error numero(Valor& v) {
        std::size_t inicio = i_;
        // Skips a run of digits and returns its length; zero means a required digit is absent.
        auto digitos = [&] {
            std::size_t d = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            return i_ - d;
        };
        if (t_[i_] == '-') ++i_;
        // A leading zero stands alone. In "012" the number ends after the 0 and the rest is left
        // for the caller.
        if (i_ < t_.size() && t_[i_] == '0')
            ++i_;
        else if (digitos() == 0)
            return invalido();
        // A fraction or an exponent makes the number Real even if its value is whole, so 1.0 and
        // 1e3 are refused by integer fields.
        bool entero = true;
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            entero = false;
            if (digitos() == 0) return invalido();
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            entero = false;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digitos() == 0) return invalido();
        }
        std::string_view n = t_.substr(inicio, i_ - inicio);
        const char* a = n.data();
        const char* b = n.data() + n.size();
        // Integers avoid double, which would lose digits above 2^53. Up to 9223372036854775807 the
        // type is Entero, from there to 18446744073709551615 it is Natural, and anything beyond
        // the range falls through to Real.
        if (entero) {
            if (n[0] == '-') {
                std::int64_t x = 0;
                if (std::from_chars(a, b, x).ec == std::errc{}) {
                    v.tipo = Valor::Tipo::Entero;
                    v.entero = x;
                    return {};
                }
            } else {
                std::uint64_t x = 0;
                if (std::from_chars(a, b, x).ec == std::errc{}) {
                    if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        v.tipo = Valor::Tipo::Entero;
                        v.entero = static_cast<std::int64_t>(x);
                    } else {
                        v.tipo = Valor::Tipo::Natural;
                        v.natural = x;
                    }
                    return {};
                }
            }
        }
        v.tipo = Valor::Tipo::Real;
        // Keeps the original spelling, which errorDeNumero quotes back in its message.
        v.texto = std::string(n);
        double d = 0;
        auto r = std::from_chars(a, b, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large: infinite. Too small: zero.
            bool grande = n.find_first_of("eE") == std::string_view::npos ||
                          n[n.find_first_of("eE") + 1] != '-';
            d = grande ? std::numeric_limits<double>::infinity() : 0.0;
            if (n[0] == '-') d = -d;
        }
        v.real = d;
        return {};
    }

    // A view, so the text must outlive the reader. The finished tree does not depend on it, since
    // strings are copied into it.
    std::string_view t_;
    std::size_t i_ = 0;
};

Resultado<Valor> analizarCon(std::string_view texto, bool estricto) {
    // A UTF-8 byte order mark, as Windows editors write it, is skipped.
    if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
    Lector l(texto);
    l.blancos();
    // Empty or blank text gets its own message instead of a byte position.
    if (l.alFinal()) return Error::nuevo("no hay ningún valor JSON");
    Valor v;
    if (Error e = l.valor(v, 0)) return e;
    if (estricto) {
        l.blancos();
        if (!l.alFinal()) return errorf("hay texto después del valor JSON (byte %d)", l.posicion() + 1);
    }
    return v;
}

}  // namespace

Valor::Valor() = default;
Valor::Valor(const Valor&) = default;
Valor::Valor(Valor&&) noexcept = default;
Valor& Valor::operator=(const Valor&) = default;
Valor& Valor::operator=(Valor&&) noexcept = default;
Valor::~Valor() = default;

Resultado<Valor> analizar(std::string_view texto) { return analizarCon(texto, true); }
Resultado<Valor> analizarPrimero(std::string_view texto) { return analizarCon(texto, false); }

namespace detalle {

// An empty path is the root, so the key stands alone there; deeper down "caja" and "puerto" give
// "caja.puerto".
std::string unirRuta(std::string_view ruta, std::string_view clave) {
    if (ruta.empty()) return std::string(clave);
    std::string r(ruta);
    r += '.';
    r += clave;
    return r;
}

Error errorDeTipo(std::string_view ruta, std::string_view esperado) {
    if (ruta.empty()) return errorf("el valor JSON debe ser %s", esperado);
    return errorf("«%s» debe ser %s", ruta, esperado);
}

Error errorDeNumero(std::string_view ruta, const Valor& v, std::string_view motivo) {
    // Picks the field that the type says is filled; the others still hold their defaults.
    std::string n = v.tipo == Valor::Tipo::Real      ? v.texto
                    : v.tipo == Valor::Tipo::Natural ? std::to_string(v.natural)
                                                     : std::to_string(v.entero);
    if (ruta.empty()) return errorf("el número %s %s", n, motivo);
    return errorf("«%s»: el número %s %s", ruta, n, motivo);
}

void escribirTexto(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Each continue below belongs to the for loop, so a character handled in the switch skips
        // the rest of the body.
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '<':
            case '>':
            case '&':
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
                continue;
            default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Multi-byte UTF-8: copy valid sequences, replace invalid bytes by U+FFFD,
        // and escape the JavaScript line separators U+2028 and U+2029.
        std::size_t n = 1;
        long cp = leerUtf8(s, i, n);
        if (cp < 0)
            out += "\xEF\xBF\xBD";
        else if (cp == 0x2028 || cp == 0x2029)
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        else
            out.append(s.substr(i, n));
        // The loop adds one more itself: a three-byte character advances two here and one there.
        i += n - 1;
    }
    out += '"';
}

// Does nothing in compact form. Containers pass nivel + 1 before each item and nivel before the
// closing bracket, which puts the bracket under the line that opened it.
void nuevaLinea(std::string& out, int nivel, bool sangrado) {
    if (!sangrado) return;
    out += '\n';
    out.append(static_cast<std::size_t>(nivel) * 2, ' ');
}

}  // namespace detalle

Error decodificar(const Valor& v, std::string& destino, std::string_view ruta) {
    if (v.tipo == Valor::Tipo::Nulo) return {};
    // The type must be checked before using texto, because a Real also stores its spelling there.
    if (v.tipo != Valor::Tipo::Texto) return detalle::errorDeTipo(ruta, "un texto");
    destino = v.texto;
    return {};
}

Error decodificar(const Valor& v, bool& destino, std::string_view ruta) {
    if (v.tipo == Valor::Tipo::Nulo) return {};
    // No conversion is made: 0, 1 and the text "true" are errors.
    if (v.tipo != Valor::Tipo::Booleano) return detalle::errorDeTipo(ruta, "verdadero o falso");
    destino = v.booleano;
    return {};
}

// Takes whatever is there, null included, so unlike the overloads above a null replaces the old
// value. Nothing can fail, hence the unused path.
Error decodificar(const Valor& v, Valor& destino, std::string_view) {
    destino = v;
    return {};
}

}  // namespace pdv::json
