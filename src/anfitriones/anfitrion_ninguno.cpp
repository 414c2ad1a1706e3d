// A build without a window host for this system: window mode says so and
// ends; one window per user is never in question.
#include "ventana/anfitrion.h"

namespace pdv {

Resultado<std::unique_ptr<Anfitrion>> nuevoAnfitrion() {
    return Error::nuevo("esta compilación no tiene ventana para este sistema; usa --corvel para imprimir");
}

bool reclamarInstancia(std::function<void()>) { return true; }

}  // namespace pdv
