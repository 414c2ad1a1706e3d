// Message templates: %s text, %d integer, %v default form, %q quoted text,
// %w the wrapped error's text, %% a percent sign.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace pdv {

class Arg {
public:
    Arg(std::string_view s) : v_(s) {}            // NOLINT
    Arg(const std::string& s) : v_(std::string_view(s)) {}  // NOLINT
    Arg(const char* s) : v_(std::string_view(s)) {}         // NOLINT
    Arg(const Error& e) : v_(&e) {}                         // NOLINT
    Arg(const std::vector<std::string>& l) : v_(&l) {}      // NOLINT
    Arg(bool b) : v_(b) {}                                  // NOLINT
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    Arg(I i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT

    // The default text form (%v, and %s for texts).
    [[nodiscard]] std::string texto() const;
    [[nodiscard]] const std::variant<std::string_view, std::int64_t, const Error*,
                                     const std::vector<std::string>*, bool>&
    valor() const {
        return v_;
    }

private:
    std::variant<std::string_view, std::int64_t, const Error*, const std::vector<std::string>*, bool>
        v_;
};

[[nodiscard]] std::string formatear(std::string_view plantilla, std::initializer_list<Arg> args);

template <class... A>
[[nodiscard]] std::string fmt(std::string_view plantilla, const A&... args) {
    return formatear(plantilla, {Arg(args)...});
}

// A text in double quotes with special characters escaped, as %q writes it.
[[nodiscard]] std::string entreComillas(std::string_view s);

// An error whose text is formatted; the first Error argument bound to %w is
// kept as its cause.
template <class... A>
[[nodiscard]] Error errorf(std::string_view plantilla, const A&... args) {
    std::string texto = formatear(plantilla, {Arg(args)...});
    Error causa;
    auto p = plantilla.find("%w");
    if (p != std::string_view::npos) {
        // The cause is the argument that %w consumed.
        std::size_t n = 0;
        for (std::size_t i = 0; i < p; ++i)
            if (plantilla[i] == '%') {
                if (i + 1 < plantilla.size() && plantilla[i + 1] == '%') {
                    ++i;
                    continue;
                }
                ++n;
            }
        std::size_t k = 0;
        (
            [&] {
                if constexpr (std::is_same_v<A, Error>)
                    if (k == n) causa = args;
                ++k;
            }(),
            ...);
    }
    if (causa) return detalle::conCausa(std::move(texto), causa);
    return Error::nuevo(std::move(texto));
}

}  // namespace pdv
