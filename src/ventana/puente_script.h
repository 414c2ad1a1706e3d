// The script that every document of the window receives before its own
// scripts: it defines posNativo and carries its calls to the program.
#pragma once

#include <string>

namespace pdv {

// The script with the program's version in place of "__VERSION__".
[[nodiscard]] std::string scriptDelPuente();

}  // namespace pdv
