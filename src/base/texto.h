// Small rules for texts, one home each.
#pragma once

#include <string>
#include <string_view>

namespace pdv {

// ASCII letters in lower case; every other byte unchanged.
[[nodiscard]] std::string minusculas(std::string_view s);
// Equal when compared with ASCII letters in lower case.
[[nodiscard]] bool igualesSinMayusculas(std::string_view a, std::string_view b);
// Without ASCII white space (space, tab, line breaks, \v, \f) at both ends.
[[nodiscard]] std::string_view sinBlancos(std::string_view s);
// Without Unicode white space at both ends of a UTF-8 text; invalid bytes
// count as text.
[[nodiscard]] std::string_view recortarEspacios(std::string_view s);

}  // namespace pdv
