// Shared libraries that the program loads only when it first needs them.
// libcurl and libcups bring some forty libraries with them (TLS, Kerberos,
// LDAP, Avahi, D-Bus…); the print service on a computer without a scheduler
// never uses either, and loading them would cost it most of its memory and
// start-up time.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>

#include "base/error.h"
#include "base/formato.h"

namespace pdv {

// Opens the first of the names that loads; the handle is never closed.
[[nodiscard]] inline Resultado<void*> abrirBiblioteca(std::initializer_list<const char*> nombres) {
    std::string motivo;
    for (const char* n : nombres) {
        if (void* h = ::dlopen(n, RTLD_NOW | RTLD_LOCAL)) return h;
        if (motivo.empty()) {
            const char* e = ::dlerror();
            motivo = e ? e : n;
        }
    }
    return errorf("no se pudo cargar %s: %s", *nombres.begin(), motivo);
}

// Sets f to the library's function of that name.
template <class F>
[[nodiscard]] Error tomarFuncion(void* biblioteca, const char* nombre, F*& f) {
    f = reinterpret_cast<F*>(::dlsym(biblioteca, nombre));
    if (!f) return errorf("a la biblioteca le falta la función %s", nombre);
    return {};
}

}  // namespace pdv
