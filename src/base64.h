// Standard Base64 (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdv {

// Carriage returns and line feeds are skipped. Nothing when the text is not
// Base64.
[[nodiscard]] std::optional<std::string> deBase64(std::string_view texto);
[[nodiscard]] std::string aBase64(std::string_view datos);

}  // namespace pdv
