#include "plataforma/consola.h"
#include "plataforma/plataforma.h"
#include "programa.h"

#ifndef PUNTODEVENTA_MODO
#error "PUNTODEVENTA_MODO must be defined by the build"
#endif

int main(int argc, char** argv) {
    pdv::prepararProceso();
    pdv::soltarConsolaPropia();
    return pdv::correrPrograma(PUNTODEVENTA_NOMBRE, PUNTODEVENTA_MODO, pdv::argumentosDelPrograma(argc, argv));
}
