#include "plataforma/consola.h"

namespace pdv {

// A program started from the desktop gets no terminal here: nothing to let go.
void soltarConsolaPropia() {}

}  // namespace pdv
