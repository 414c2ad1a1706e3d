// The start of the installer on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "actualizacion/actualizar.h"
#include "base/formato.h"
#include "plataforma/archivos.h"
#include "plataforma/descriptores_linux.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace pdv {

namespace {
// Why a program could not start, with the two reasons the system words poorly.
std::string motivoDeArranque(int e) {
    if (e == ENOEXEC) return "no es un programa que este sistema pueda correr";
    if (e == ETXTBSY) return "el archivo está abierto para escritura";
    return textoDelErrno(e);
}
}  // namespace

// Linux cash registers get their versions from the system's packages: the
// run here only proves the portable steps, with no window to wait for.
bool ventanaDeLaCajaAbierta() { return false; }

Error correrInstalador(const std::string& ruta) {
    // Executable for its owner only, like the rest of the folder.
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return errorf("no se pudo abrir %s: %s", ruta, textoDelErrno(errno));
    if (::chmod(ruta.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return errorf("no se pudo hacer ejecutable %s: %s", ruta, textoDelErrno(errno));

    // Everything the children need is made before fork: after it, only calls
    // that are safe in a copy of a process with threads.
    std::string copia = ruta;
    char barraS[] = "/S";
    char* argv[] = {copia.data(), barraS, nullptr};
    int aviso[2];
    if (::pipe2(aviso, O_CLOEXEC) != 0) return errorf("no se pudo arrancar %s: %s", ruta, motivoDeArranque(errno));

    pid_t intermedio = ::fork();
    if (intermedio < 0) {
        int e = errno;
        ::close(aviso[0]);
        ::close(aviso[1]);
        return errorf("no se pudo arrancar %s: %s", ruta, motivoDeArranque(e));
    }
    if (intermedio == 0) {
        // A new session with no terminal, then a grandchild that the system
        // adopts, so this program neither waits for it nor leaves a zombie.
        ::close(aviso[0]);
        if (::setsid() < 0) {
            int e = errno;
            (void)escribirTodo(aviso[1], &e, sizeof e);
            ::_exit(1);
        }
        pid_t instalador = ::fork();
        if (instalador < 0) {
            int e = errno;
            (void)escribirTodo(aviso[1], &e, sizeof e);
            ::_exit(1);
        }
        if (instalador > 0) ::_exit(0);
        int nulo = ::open("/dev/null", O_RDWR);
        if (nulo < 0) {
            int e = errno;
            (void)escribirTodo(aviso[1], &e, sizeof e);
            ::_exit(1);
        }
        ::dup2(nulo, 0);
        ::dup2(nulo, 1);
        ::dup2(nulo, 2);
        if (nulo > 2) ::close(nulo);
        ::execve(argv[0], argv, environ);
        // Only reached when the start failed; the pipe tells why.
        int e = errno;
        (void)escribirTodo(aviso[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(aviso[1]);
    int estado = 0;
    while (::waitpid(intermedio, &estado, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when execve succeeded.
    int e = 0;
    ssize_t n;
    do {
        n = ::read(aviso[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(aviso[0]);
    if (n == static_cast<ssize_t>(sizeof e)) return errorf("no se pudo arrancar %s: %s", ruta, motivoDeArranque(e));
    if (WIFEXITED(estado) && WEXITSTATUS(estado) != 0)
        return errorf("no se pudo arrancar %s", ruta);
    return {};
}

}  // namespace pdv
