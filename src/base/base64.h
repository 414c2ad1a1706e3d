// Standard Base64 (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdv {

// Carriage returns and line feeds are skipped. Nothing when the text is not
// Base64. The bits that padding drops may be anything, as common decoders
// take them ("QR==" is "A"): tickets come from pages' own encoders.
[[nodiscard]] std::optional<std::string> deBase64(std::string_view texto);
// The same, but those bits must be zero, so that each byte string has one
// text only: what a signature covers is decoded strictly.
[[nodiscard]] std::optional<std::string> deBase64Estricto(std::string_view texto);
[[nodiscard]] std::string aBase64(std::string_view datos);

}  // namespace pdv
