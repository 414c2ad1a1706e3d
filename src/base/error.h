// Errors as values: a Spanish text for the cashier and an optional cause.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pdv {

class Error;
namespace detalle {
// An error whose text is already formatted and which keeps `causa`; only
// errorf (formato.h) builds errors this way.
[[nodiscard]] Error conCausa(std::string textoCompleto, Error causa);
}  // namespace detalle

// An error is a shared, immutable record. Two errors are the same error only
// when they are the same record, so fixed errors are recognised by identity.
class [[nodiscard]] Error {
public:
    Error() = default;  // no error

    // A plain error with its text.
    [[nodiscard]] static Error nuevo(std::string texto);
    // A transport error that records an operation and the address it was
    // aimed at; its cause is the system's reason (see causaDeRed).
    [[nodiscard]] static Error deRed(std::string operacion, Error causa);

    explicit operator bool() const { return static_cast<bool>(d_); }
    [[nodiscard]] const std::string& texto() const;
    [[nodiscard]] Error causa() const;
    [[nodiscard]] bool esDeRed() const { return d_ && d_->deRed; }

    // Identity: the same record, or one of its causes is.
    [[nodiscard]] bool es(const Error& otro) const;
    friend bool operator==(const Error& a, const Error& b) { return a.d_ == b.d_; }
    friend Error detalle::conCausa(std::string textoCompleto, Error causa);

private:
    struct Datos {
        std::string texto;
        std::shared_ptr<const Datos> causa;
        bool deRed = false;
    };
    explicit Error(std::shared_ptr<const Datos> d) : d_(std::move(d)) {}
    std::shared_ptr<const Datos> d_;
};

// Either a value or an error.
template <class T>
class [[nodiscard]] Resultado {
public:
    Resultado(T valor) : v_(std::move(valor)) {}  // NOLINT: implicit on purpose
    Resultado(Error e) : v_(std::move(e)) {}      // NOLINT: implicit on purpose

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] T& valor() & { return std::get<T>(v_); }
    [[nodiscard]] const T& valor() const& { return std::get<T>(v_); }
    [[nodiscard]] T&& valor() && { return std::get<T>(std::move(v_)); }
    [[nodiscard]] Error error() const { return ok() ? Error() : std::get<Error>(v_); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    T& operator*() & { return valor(); }
    const T& operator*() const& { return valor(); }

private:
    std::variant<T, Error> v_;
};

}  // namespace pdv
