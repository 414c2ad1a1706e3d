// Networks of test hosts in network namespaces of their own (Linux, root).
//
// Including red.cpp in a test moves the whole test process, before main,
// into a network namespace with only loopback: whatever the test sends,
// broadcasts included, stays there. Hosts made with Anfitrion live in further
// namespaces cabled by veth pairs to a bridge of the test's namespace. Every
// process started here dies with the test process (PR_SET_PDEATHSIG), and
// each namespace goes with the last process in it, so nothing is left behind
// even when a test crashes.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace prueba {

// Empty when this process is in a network namespace of its own; otherwise why not.
[[nodiscard]] const std::string& sinRedPropia();
[[nodiscard]] bool esRoot();

// A fresh network namespace with only loopback up for this thread and what
// it starts afterwards. Empty on success, else the reason.
[[nodiscard]] std::string redNueva();

// Runs a program (looked up in PATH) and waits; its exit status, -1 when it
// could not run. `enPid` > 0 runs it in that process's network namespace.
int ejecutar(const std::vector<std::string>& argv, pid_t enPid = 0);
// The same, failing the current test when the status is not 0.
void ejecutarBien(const std::vector<std::string>& argv, pid_t enPid = 0);

// A started program with its standard output (and error) on a pipe.
class ProcesoEnRed {
public:
    ProcesoEnRed(const std::vector<std::string>& argv, pid_t enPid = 0,
            const std::vector<std::string>& entorno = {});
    ~ProcesoEnRed();
    ProcesoEnRed(const ProcesoEnRed&) = delete;
    ProcesoEnRed& operator=(const ProcesoEnRed&) = delete;
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The next line of output without its line feed; empty at the end or after the limit.
    std::string linea(std::chrono::milliseconds limite = std::chrono::seconds(10));
    // Everything up to the end of the output, then the exit status (-1 after the limit).
    int terminar(std::string& salida, std::chrono::milliseconds limite = std::chrono::seconds(60));

private:
    bool leerMas(std::chrono::steady_clock::time_point hasta);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pendiente_;
    bool terminado_ = false;
};

// The bridge "pdv0" of the test's namespace with this address ("10.77.0.1/24")
// and, unless told otherwise, the default route through it, as a PC on a
// shop's network has.
void ponerPuente(const std::string& cidr, bool rutaPorOmision = true);

// A host in a namespace of its own with `cidr` on its "eth0", cabled to pdv0.
class Anfitrion {
public:
    explicit Anfitrion(const std::string& cidr);
    ~Anfitrion();
    Anfitrion(const Anfitrion&) = delete;
    Anfitrion& operator=(const Anfitrion&) = delete;
    // The process that holds the namespace; programs run inside with it.
    [[nodiscard]] pid_t pid() const { return guardian_; }
    [[nodiscard]] const std::string& ip() const { return ip_; }

private:
    pid_t guardian_ = -1;
    std::string ip_;
};

}  // namespace prueba

// Skips the test without root; fails it when root could not make the network.
#define REQUIERE_RED_PROPIA()                                                                            \
    do {                                                                                                 \
        if (!prueba::esRoot())                                                                           \
            GTEST_SKIP() << "hace falta ser root para crear las redes de prueba (espacios de nombres)";  \
        ASSERT_EQ(prueba::sinRedPropia(), "");                                                           \
        ASSERT_EQ(prueba::redNueva(), "");                                                               \
    } while (0)
