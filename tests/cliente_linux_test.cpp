#include <gtest/gtest.h>

#include <cstdlib>

#include "plataforma/archivos.h"
#include "plataforma/carpeta_local.h"
#include "sucursal/direcciones.h"

using namespace pdv;

namespace {
// Sets or clears a variable for the life of the object.
class Variable {
public:
    Variable(const char* nombre, const char* valor) : nombre_(nombre) {
        if (const char* v = std::getenv(nombre)) antes_ = v, habia_ = true;
        if (valor)
            setenv(nombre, valor, 1);
        else
            unsetenv(nombre);
    }
    ~Variable() {
        if (habia_)
            setenv(nombre_, antes_.c_str(), 1);
        else
            unsetenv(nombre_);
    }

private:
    const char* nombre_;
    std::string antes_;
    bool habia_ = false;
};
}  // namespace

TEST(CarpetaDelUsuario, CacheDelUsuarioYRespaldo) {
    struct {
        const char* xdg;
        const char* casa;
        std::string esperado;
    } casos[] = {
        {"/tmp/cache", "/home/caja", "/tmp/cache/PuntoDeVenta"},
        {nullptr, "/home/caja", "/home/caja/.cache/PuntoDeVenta"},
        {"", "/home/caja", "/home/caja/.cache/PuntoDeVenta"},
        {"relativa/cache", "/home/caja", "/home/caja/.cache/PuntoDeVenta"},
        {nullptr, nullptr, carpetaDelPrograma()},
        {nullptr, "", carpetaDelPrograma()},
    };
    for (const auto& c : casos) {
        Variable x("XDG_CACHE_HOME", c.xdg), h("HOME", c.casa);
        EXPECT_EQ(carpetaDelUsuario(), c.esperado) << (c.xdg ? c.xdg : "(sin XDG)") << " " << (c.casa ? c.casa : "(sin HOME)");
        EXPECT_EQ(rutaClienteDelUsuario(), c.esperado + "/cliente.json");
    }
    EXPECT_EQ(rutaClienteDelPrograma(), carpetaDelPrograma() + "/cliente.json");
}
