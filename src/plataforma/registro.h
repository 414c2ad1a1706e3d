// The line logger: "YYYY/MM/DD hh:mm:ss " and the text, one whole line at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/formato.h"

namespace pdv {

// The local date and time as YYYY/MM/DD hh:mm:ss.
[[nodiscard]] std::string fechaYHora();

// Writes one log line on standard error (or where desviarRegistro sends it).
void anotar(std::string_view texto);

template <class... A>
void anotarf(std::string_view plantilla, const A&... args) {
    anotar(fmt(plantilla, args...));
}

// A value as it may stand inside one log line: control characters cannot
// start a line of their own. A line feed becomes the two characters "\n",
// a carriage return "\r", a tab "\t", any other C0 control or DEL "\xHH",
// and the C1 controls and the Unicode line and paragraph separators
// "\uHHHH". Everything else, backslashes included, stays as it is.
[[nodiscard]] std::string escaparParaElRegistro(std::string_view texto);

// Writes a fatal line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view texto);

// Sends log lines (already ended by a line feed) to another writer; an empty
// function restores standard error. For the window's log.
void desviarRegistro(std::function<void(std::string_view)> escritor);

}  // namespace pdv
