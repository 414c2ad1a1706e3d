#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archivos.h"
#include "descriptores_linux.h"
#include "formato.h"

namespace pdv {

namespace {
Error escribirCon(const std::string& r, std::string_view datos, int banderas, unsigned modo, bool& yaExiste) {
    yaExiste = false;
    int fd = ::open(r.c_str(), banderas | O_WRONLY | O_CLOEXEC, modo);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) yaExiste = true;
        return errorf("no se pudo crear %s: %s", r, textoDelErrno(e));
    }
    if (!escribirTodo(fd, datos.data(), datos.size())) {
        int e = errno;
        ::close(fd);
        return errorf("no se pudo escribir %s: %s", r, textoDelErrno(e));
    }
    if (::close(fd) != 0) return errorf("no se pudo escribir %s: %s", r, textoDelErrno(errno));
    return {};
}
}  // namespace

Error escribirArchivo(const std::string& r, std::string_view datos, unsigned modo) {
    bool existe;
    return escribirCon(r, datos, O_CREAT | O_TRUNC, modo, existe);
}

Error escribirArchivoNuevo(const std::string& r, std::string_view datos, bool& yaExiste, unsigned modo) {
    return escribirCon(r, datos, O_CREAT | O_EXCL, modo, yaExiste);
}

}  // namespace pdv
