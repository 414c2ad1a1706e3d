// Console text on Windows, when it is redirected: a file or a pipe gets the
// UTF-8 bytes. (A real console is checked by tests/wine/humo.sh, on a
// terminal under Wine.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ayuda.h"
#include "plataforma/plataforma.h"
#include "plataforma/texto_windows.h"

using namespace pdv;

namespace {

const std::string texto = "Programa de impresi\u00f3n: \u00f1and\u00fa, 100 \u20ac, \U0001F9FE\n";

struct Salida {
    const char* nombre;
    DWORD cual;
    void (*escribir)(std::string_view);
} salidas[] = {
    {"salida", STD_OUTPUT_HANDLE, escribirSalida},
    {"error", STD_ERROR_HANDLE, escribirError},
};

// Points a standard handle elsewhere for the life of the object.
class Desvio {
public:
    Desvio(DWORD cual, HANDLE h) : cual_(cual), antes_(GetStdHandle(cual)) { SetStdHandle(cual, h); }
    ~Desvio() { SetStdHandle(cual_, antes_); }

private:
    DWORD cual_;
    HANDLE antes_;
};

}  // namespace

TEST(ConsolaWindows, UnArchivoRecibeUtf8) {
    prueba::CarpetaTemporal d;
    for (const auto& s : salidas) {
        std::string ruta = d / (std::string(s.nombre) + ".txt");
        HANDLE f = CreateFileW(aUtf16(ruta).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        {
            Desvio desvio(s.cual, f);
            s.escribir(texto);
            s.escribir("segunda l\u00ednea\n");
        }
        CloseHandle(f);
        EXPECT_EQ(prueba::leer(ruta), texto + "segunda l\u00ednea\n") << s.nombre;
    }
}

TEST(ConsolaWindows, UnaTuberiaRecibeUtf8) {
    for (const auto& s : salidas) {
        HANDLE lectura, escritura;
        ASSERT_TRUE(CreatePipe(&lectura, &escritura, nullptr, 1 << 16));
        {
            Desvio desvio(s.cual, escritura);
            s.escribir(texto);
        }
        CloseHandle(escritura);
        std::string recibido;
        char buf[256];
        DWORD n;
        while (ReadFile(lectura, buf, sizeof buf, &n, nullptr) && n > 0) recibido.append(buf, n);
        CloseHandle(lectura);
        EXPECT_EQ(recibido, texto) << s.nombre;
    }
}
