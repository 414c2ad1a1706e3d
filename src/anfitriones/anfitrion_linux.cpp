#include "anfitriones/anfitrion_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/formato.h"
#include "base/tareas.h"
#include "plataforma/archivos.h"
#include "plataforma/biblioteca_linux.h"
#include "plataforma/carpeta_local.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace pdv {

namespace {

// The module's host, with opening outside done here: it needs no GTK, and
// it waits on a worker task, never on the UI thread.
class AnfitrionLinux final : public Anfitrion {
public:
    explicit AnfitrionLinux(std::unique_ptr<Anfitrion> gtk) : gtk_(std::move(gtk)) {}

    AvisoSinMotor avisoSinMotor() const override { return gtk_->avisoSinMotor(); }
    Resultado<std::string> versionDelMotor() override { return gtk_->versionDelMotor(); }
    Error crear(const OpcionesDelAnfitrion& o, EventosDelAnfitrion& e) override { return gtk_->crear(o, e); }
    void ciclo() override { gtk_->ciclo(); }
    void navegar(const std::string& url) override { gtk_->navegar(url); }
    void mostrarHtml(const std::string& html) override { gtk_->mostrarHtml(html); }
    void correrScript(const std::string& script) override { gtk_->correrScript(script); }
    std::string uriActual() override { return gtk_->uriActual(); }
    void ponerTitulo(const std::string& titulo) override { gtk_->ponerTitulo(titulo); }
    void alternarPantallaCompleta() override { gtk_->alternarPantallaCompleta(); }
    void presentar() override { gtk_->presentar(); }
    Error abrirEnNavegador(const std::string& url) override { return abrirConXdgOpen(url); }
    void despertar() override { gtk_->despertar(); }
    void avisar(const std::string& titulo, const std::string& texto) override { gtk_->avisar(titulo, texto); }

private:
    std::unique_ptr<Anfitrion> gtk_;
};

void cerrar(int fd) {
    while (::close(fd) != 0 && errno == EINTR) {
    }
}

bool direccionDeSocket(const std::string& ruta, sockaddr_un& dir) {
    std::memset(&dir, 0, sizeof dir);
    dir.sun_family = AF_UNIX;
    if (ruta.size() >= sizeof dir.sun_path) return false;
    std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
    return true;
}

// Each connection to the socket is one request to come forward.
void escucharPedidos(const std::string& ruta, std::function<void()> alPedirFrente) {
    sockaddr_un dir;
    if (!direccionDeSocket(ruta, dir)) return;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    // Whoever holds the lock owns the name; a socket left by a run that
    // ended is stale.
    ::unlink(ruta.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(s, 4) != 0) {
        cerrar(s);
        return;
    }
    ::chmod(ruta.c_str(), 0600);
    bool escuchando = lanzar([s, f = std::move(alPedirFrente)] {
        for (;;) {
            int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            cerrar(c);
            f();
        }
    });
    if (!escuchando) {
        // Nobody would accept: later starts then find no socket, as before
        // this window made one.
        cerrar(s);
        ::unlink(ruta.c_str());
    }
}

void pedirFrente(const std::string& ruta) {
    sockaddr_un dir;
    if (!direccionDeSocket(ruta, dir)) return;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    // A first window that is still starting has no socket yet: nothing to do.
    (void)::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    cerrar(s);
}

}  // namespace

Error abrirConXdgOpen(const std::string& url, std::chrono::milliseconds limite) {
    std::string programa = "xdg-open", argumento = url;
    char* argv[] = {programa.data(), argumento.data(), nullptr};
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int e = ::posix_spawnp(&pid, programa.c_str(), &acciones, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&acciones);
    if (e != 0) return errorf("no se pudo arrancar xdg-open: %s", textoDelErrno(e));

    auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
        int estado = 0;
        pid_t r = ::waitpid(pid, &estado, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(estado)) {
                if (WEXITSTATUS(estado) == 0) return {};
                return errorf("xdg-open terminó con el código %d", WEXITSTATUS(estado));
            }
            return errorf("xdg-open terminó por la señal %d", WTERMSIG(estado));
        }
        if (r < 0 && errno != EINTR) return errorf("no se pudo esperar a xdg-open: %s", textoDelErrno(errno));
        if (std::chrono::steady_clock::now() >= fin) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // It may still open the browser; someone must collect it when it ends.
    // Without a task for that it stays a zombie until this process ends.
    (void)lanzar([pid] {
        int estado = 0;
        while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
        }
    });
    return errorf("xdg-open no terminó en %d s", std::chrono::duration_cast<std::chrono::seconds>(limite).count());
}

bool reclamarInstanciaEn(const std::string& carpeta, std::function<void()> alPedirFrente) {
    (void)crearCarpetas(carpeta);
    std::string cerrojo = unir(carpeta, "ventana.lock");
    int fd = ::open(cerrojo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file nobody can tell: go on as the only window.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        cerrar(fd);
        if (e != EWOULDBLOCK) return true;
        pedirFrente(unir(carpeta, "ventana.sock"));
        return false;
    }
    // The lock lives as long as the process: the descriptor is never closed.
    escucharPedidos(unir(carpeta, "ventana.sock"), std::move(alPedirFrente));
    return true;
}

bool reclamarInstancia(std::function<void()> alPedirFrente) {
    return reclamarInstanciaEn(carpetaDelUsuario(), std::move(alPedirFrente));
}

bool hayPantallaEnElEntorno() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) {
        const char* valor = std::getenv(v);
        if (valor && *valor) return true;
    }
    return false;
}

Resultado<std::unique_ptr<Anfitrion>> nuevoAnfitrion() {
    // Loading the engine's libraries takes most of a second: not just to
    // learn that there is nowhere to show them.
    if (!hayPantallaEnElEntorno()) return errorSinPantalla();
    std::string ruta = unir(carpetaDelPrograma(), archivoDelModuloDeVentana);
    auto modulo = abrirBiblioteca({ruta.c_str()});
    if (!modulo) return modulo.error();
    FabricaDeAnfitrion* fabrica = nullptr;
    if (Error e = tomarFuncion(*modulo, fabricaDelModuloDeVentana, fabrica)) return errorf("%s: %w", ruta, e);
    Anfitrion* gtk = fabrica(__VERSION__);
    if (!gtk) return errorf("%s es de otra compilación del programa", ruta);
    return std::unique_ptr<Anfitrion>(new AnfitrionLinux(std::unique_ptr<Anfitrion>(gtk)));
}

}  // namespace pdv
