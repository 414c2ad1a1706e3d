#include "plataforma/archivo_durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/descriptores_linux.h"

namespace pdv {

namespace {

// A rename or a new name is on the disk only once its folder is flushed.
Error sincronizarCarpeta(const std::string& ruta) {
    std::string carpeta = carpetaDe(ruta);
    int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errorf("no se pudo abrir la carpeta %s: %s", carpeta, textoDelErrno(errno));
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (r != 0) return errorf("no se pudo guardar la carpeta %s: %s", carpeta, textoDelErrno(e));
    return {};
}

class AnotacionesLinux final : public ArchivoDeAnotaciones {
public:
    AnotacionesLinux(int fd, std::string ruta) : fd_(fd), ruta_(std::move(ruta)) {}
    ~AnotacionesLinux() override { ::close(fd_); }
    AnotacionesLinux(const AnotacionesLinux&) = delete;
    AnotacionesLinux& operator=(const AnotacionesLinux&) = delete;

    Error anotar(std::string_view datos) override {
        if (!escribirTodo(fd_, datos.data(), datos.size()))
            return errorf("no se pudo escribir %s: %s", ruta_, textoDelErrno(errno));
        if (::fdatasync(fd_) != 0) return errorf("no se pudo guardar %s: %s", ruta_, textoDelErrno(errno));
        return {};
    }

private:
    int fd_;
    std::string ruta_;
};

}  // namespace

Resultado<std::unique_ptr<ArchivoDeAnotaciones>> abrirAnotaciones(const std::string& ruta) {
    int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool nuevo = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        nuevo = fd >= 0;
        // Another process made it in between: open what it made.
        if (fd < 0 && errno == EEXIST) fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return errorf("no se pudo abrir %s: %s", ruta, textoDelErrno(errno));
    std::unique_ptr<ArchivoDeAnotaciones> a = std::make_unique<AnotacionesLinux>(fd, ruta);
    if (nuevo)
        if (Error e = sincronizarCarpeta(ruta)) return e;
    return a;
}

Error reemplazarDurable(const std::string& ruta, std::string_view datos) {
    std::string temporal = ruta + ".nuevo";
    int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errorf("no se pudo crear %s: %s", temporal, textoDelErrno(errno));
    bool bien = escribirTodo(fd, datos.data(), datos.size()) && ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    if (!bien) {
        ::unlink(temporal.c_str());
        return errorf("no se pudo escribir %s: %s", temporal, textoDelErrno(e));
    }
    if (Error err = reemplazarArchivo(temporal, ruta)) {
        ::unlink(temporal.c_str());
        return err;
    }
    return sincronizarCarpeta(ruta);
}

}  // namespace pdv
