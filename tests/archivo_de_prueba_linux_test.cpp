// The test folder on real file systems that fail: folders that cannot be
// inspected, a disk that fills up, a process killed while it writes. Some
// cases need root (a small tmpfs in a mount namespace of their own, a
// process that drops to another user).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "ayuda.h"
#include "impresion/impresoras.h"
#include "plataforma/archivos.h"

namespace fs = std::filesystem;

namespace {

// Runs f in a child process and gives back what it wrote, or how it died.
std::string enOtroProceso(const std::function<std::string()>& f) {
    int tubo[2];
    if (pipe(tubo) != 0) return "pipe falló";
    pid_t pid = fork();
    if (pid == 0) {
        close(tubo[0]);
        // Nothing may leave the child: it would run the remaining tests.
        std::string r;
        int codigo = 0;
        try {
            r = f();
        } catch (const std::exception& e) {
            r = std::string("excepción: ") + e.what();
            codigo = 134;
        }
        (void)!write(tubo[1], r.data(), r.size());
        _exit(codigo);
    }
    close(tubo[1]);
    std::string r;
    char buf[4096];
    ssize_t n;
    while ((n = read(tubo[0], buf, sizeof buf)) > 0) r.append(buf, static_cast<std::size_t>(n));
    close(tubo[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        r += " [el proceso terminó con " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) + "]";
    return r;
}

std::vector<std::string> tickets(std::size_t n, std::size_t tamano) {
    std::vector<std::string> t;
    std::mt19937 azar(7);
    for (std::size_t i = 0; i < n; ++i) {
        std::string s(tamano, '\0');
        for (auto& c : s) c = static_cast<char>(azar());
        t.push_back(std::move(s));
    }
    return t;
}

// Every file in the folder is one of the tickets, whole; names starting with
// "." are temporary files and are left out.
std::string revisarCarpeta(const std::string& carpeta, const std::vector<std::string>& validos, std::size_t& cuantos) {
    std::set<std::string> conjunto(validos.begin(), validos.end());
    std::string problemas;
    cuantos = 0;
    for (const auto& e : fs::directory_iterator(carpeta)) {
        std::string nombre = e.path().filename().string();
        if (nombre[0] == '.') continue;
        ++cuantos;
        std::string contenido = prueba::leer(e.path().string());
        if (!conjunto.count(contenido))
            problemas += nombre + " tiene " + std::to_string(contenido.size()) + " bytes que no son un ticket; ";
    }
    return problemas;
}

// Folders that cannot be inspected give an error, never an exception.
TEST(ArchivoDePrueba, CarpetaQueNoSePuedeRevisarEsUnError) {
    prueba::CarpetaTemporal d;
    fs::create_directory_symlink(d / "lazo2", d / "lazo1");
    fs::create_directory_symlink(d / "lazo1", d / "lazo2");
    fs::create_directories(d / "cerrada/dentro");
    fs::permissions(d / "cerrada", fs::perms::none);
    fs::permissions(d.ruta(), fs::perms::all);

    struct Caso {
        const char* nombre;
        std::string carpeta;
        const char* motivo;
        bool otroUsuario;
    } casos[] = {
        {"ciclo de enlaces", d / "lazo1/sub", "hay un ciclo de enlaces simbólicos", false},
        {"nombre de más de 255", d / (std::string(300, 'x') + "/sub"), "el nombre es demasiado largo", false},
        {"sin permiso de búsqueda", d / "cerrada/dentro/tickets", "permiso denegado", true},
    };
    for (const auto& c : casos) {
        std::string r = enOtroProceso([&] {
            // Root searches every folder; another user meets the permissions.
            if (c.otroUsuario && setresuid(65534, 65534, 65534) != 0) return std::string("setresuid falló");
            pdv::Error e = pdv::guardarEnArchivo(c.carpeta, "hola");
            return e ? e.texto() : std::string("sin error");
        });
        EXPECT_NE(r.find("no se pudo crear la carpeta"), std::string::npos) << c.nombre << ": " << r;
        EXPECT_NE(r.find(c.motivo), std::string::npos) << c.nombre << ": " << r;
        EXPECT_EQ(r.find("terminó"), std::string::npos) << c.nombre << ": " << r;
    }
    fs::permissions(d / "cerrada", fs::perms::owner_all);
}

// A disk that fills up: every ticket is on disk whole or not at all, and a
// failed one leaves no file behind, not even a temporary one.
TEST(ArchivoDePrueba, DiscoLlenoNoDejaTicketsCortadosNiVacios) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs of its own";
    prueba::CarpetaTemporal d;
    std::string montaje = d / "chico";
    fs::create_directory(montaje);
    auto t = tickets(12, 10 * 1024);
    std::string r = enOtroProceso([&] {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare falló");
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("mount / falló");
        if (mount("tmpfs", montaje.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("mount tmpfs falló");
        std::string carpeta = montaje + "/tickets";
        std::vector<std::string> guardados;
        std::string fallos;
        for (const auto& ticket : t) {
            pdv::Error e = pdv::guardarEnArchivo(carpeta, ticket);
            if (e)
                fallos = e.texto();
            else
                guardados.push_back(ticket);
        }
        std::size_t cuantos = 0;
        std::string problemas = revisarCarpeta(carpeta, guardados, cuantos);
        std::size_t todos = 0;
        for (const auto& e : fs::directory_iterator(carpeta)) (void)e, ++todos;
        if (guardados.empty() || guardados.size() == t.size())
            problemas += std::to_string(guardados.size()) + " guardados de " + std::to_string(t.size()) + "; ";
        if (cuantos != guardados.size() || todos != cuantos)
            problemas += std::to_string(todos) + " archivos para " + std::to_string(guardados.size()) + " tickets; ";
        if (fallos.find("no queda espacio en el disco") == std::string::npos) problemas += "error: " + fallos;
        return problemas;
    });
    EXPECT_EQ(r, "");
}

// A process killed in the middle of 700 KB tickets never leaves a cut ticket
// under a ticket's name.
TEST(ArchivoDePrueba, MatarElProcesoNoDejaTicketsCortados) {
    prueba::CarpetaTemporal d;
    std::string carpeta = d / "tickets";
    std::filesystem::create_directories(carpeta);
    auto t = tickets(1, 700 * 1024);
    std::mt19937 azar(11);
    for (int vuelta = 0; vuelta < 25; ++vuelta) {
        pid_t pid = fork();
        if (pid == 0) {
            // Odd rounds take the portable way, with a named temporary file.
            auto nombre = [](int n) { return "t" + std::to_string(getpid()) + "-" + std::to_string(n) + ".bin"; };
            for (;;) {
                if (vuelta % 2)
                    (void)pdv::escribirPorTemporal(carpeta, nombre, t[0], 0644);
                else
                    (void)pdv::guardarEnArchivo(carpeta, t[0]);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + azar() % 20000));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::size_t cuantos = 0;
    EXPECT_EQ(revisarCarpeta(carpeta, t, cuantos), "");
    EXPECT_GT(cuantos, 0u);
}

}  // namespace
