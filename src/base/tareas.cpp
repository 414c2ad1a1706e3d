#include "base/tareas.h"

#include <system_error>
#include <thread>

namespace pdv {

bool lanzar(std::function<void()> tarea) {
    try {
        std::thread([t = std::move(tarea)]() mutable {
            try {
                t();
            } catch (...) {
                // A task's failure is its own: the window and the other tasks go on.
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace pdv
