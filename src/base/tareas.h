// Detached worker tasks: work that may block (network, printers, the user's
// browser) runs on one of these, never on the window's UI thread.
#pragma once

#include <functional>

namespace pdv {

// Starts `tarea` on a thread of its own and returns at once. False when no
// thread could be made (the task does not run). An exception thrown by the
// task ends the task, never the program.
[[nodiscard]] bool lanzar(std::function<void()> tarea);

}  // namespace pdv
