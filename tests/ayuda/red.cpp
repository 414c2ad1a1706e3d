#include "red.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace prueba {

namespace {

std::string errno_(const char* que) { return std::string(que) + ": " + std::strerror(errno); }

std::string subirBucle() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno_("socket");
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    std::string e;
    if (::ioctl(s, SIOCGIFFLAGS, &r) != 0) e = errno_("SIOCGIFFLAGS lo");
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    if (e.empty() && ::ioctl(s, SIOCSIFFLAGS, &r) != 0) e = errno_("SIOCSIFFLAGS lo");
    ::close(s);
    return e;
}

// Moves the whole process, before main and before any thread, into a
// namespace of its own, so that not even a forgotten test reaches the
// machine's interfaces.
const std::string motivoSinRed = [] {
    if (::geteuid() != 0) return std::string("no es root");
    return redNueva();
}();

std::vector<char*> punteros(std::vector<std::string>& v) {
    std::vector<char*> r;
    for (auto& s : v) r.push_back(s.data());
    r.push_back(nullptr);
    return r;
}

// fork + exec with everything prepared before the fork. `salida` becomes
// standard output and error of the child when it is not -1.
pid_t lanzar(std::vector<std::string> argv, pid_t enPid, const std::vector<std::string>& extra, int salida,
             int cerrar) {
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool reemplazada = false;
        for (const auto& x : extra)
            if (v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1)) reemplazada = true;
        if (!reemplazada) entorno.push_back(v);
    }
    for (const auto& x : extra) entorno.push_back(x);
    auto a = punteros(argv);
    auto e = punteros(entorno);
    int ns = -1;
    if (enPid > 0) {
        ns = ::open(("/proc/" + std::to_string(enPid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return -1;
    }
    pid_t padre = ::getpid();
    pid_t p = ::fork();
    if (p == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != padre) ::_exit(127);
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) != 0) ::_exit(126);
        if (salida >= 0) {
            ::dup2(salida, 1);
            ::dup2(salida, 2);
        }
        if (cerrar >= 0) ::close(cerrar);
        ::execvpe(a[0], a.data(), e.data());
        ::_exit(127);
    }
    if (ns >= 0) ::close(ns);
    return p;
}

int esperarFin(pid_t p) {
    int st = 0;
    while (::waitpid(p, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string unir(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& s : v) r += (r.empty() ? "" : " ") + s;
    return r;
}

}  // namespace

const std::string& sinRedPropia() { return motivoSinRed; }
bool esRoot() { return ::geteuid() == 0; }

std::string redNueva() {
    if (::unshare(CLONE_NEWNET) != 0) return errno_("unshare(CLONE_NEWNET)");
    return subirBucle();
}

int ejecutar(const std::vector<std::string>& argv, pid_t enPid) {
    pid_t p = lanzar(argv, enPid, {}, -1, -1);
    if (p < 0) return -1;
    return esperarFin(p);
}

void ejecutarBien(const std::vector<std::string>& argv, pid_t enPid) {
    int r = ejecutar(argv, enPid);
    if (r != 0) ADD_FAILURE() << unir(argv) << " terminó con " << r;
}

ProcesoEnRed::ProcesoEnRed(const std::vector<std::string>& argv, pid_t enPid, const std::vector<std::string>& entorno) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = lanzar(argv, enPid, entorno, p[1], p[0]);
    ::close(p[1]);
    fd_ = p[0];
}

ProcesoEnRed::~ProcesoEnRed() {
    if (pid_ > 0 && !terminado_) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int st;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                terminado_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!terminado_) {
            ::kill(pid_, SIGKILL);
            esperarFin(pid_);
        }
    }
    if (fd_ >= 0) ::close(fd_);
}

bool ProcesoEnRed::leerMas(std::chrono::steady_clock::time_point hasta) {
    if (fd_ < 0) return false;
    auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    if (resto.count() <= 0) return false;
    pollfd pf{fd_, POLLIN, 0};
    int r = ::poll(&pf, 1, static_cast<int>(resto.count()));
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    pendiente_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string ProcesoEnRed::linea(std::chrono::milliseconds limite) {
    auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto p = pendiente_.find('\n');
        if (p != std::string::npos) {
            std::string l = pendiente_.substr(0, p);
            pendiente_.erase(0, p + 1);
            return l;
        }
        if (!leerMas(hasta)) return {};
    }
}

int ProcesoEnRed::terminar(std::string& salida, std::chrono::milliseconds limite) {
    auto hasta = std::chrono::steady_clock::now() + limite;
    while (fd_ >= 0 && leerMas(hasta)) {
    }
    salida = pendiente_;
    pendiente_.clear();
    if (fd_ >= 0) {  // still open after the limit
        ::kill(pid_, SIGKILL);
        esperarFin(pid_);
        terminado_ = true;
        return -1;
    }
    terminado_ = true;
    return esperarFin(pid_);
}

void ponerPuente(const std::string& cidr, bool rutaPorOmision) {
    ejecutarBien({"ip", "link", "add", "pdv0", "type", "bridge"});
    ejecutarBien({"ip", "addr", "add", cidr, "brd", "+", "dev", "pdv0"});
    ejecutarBien({"ip", "link", "set", "pdv0", "up"});
    if (rutaPorOmision) ejecutarBien({"ip", "route", "add", "default", "dev", "pdv0"});
}

Anfitrion::Anfitrion(const std::string& cidr) : ip_(cidr.substr(0, cidr.find('/'))) {
    static std::atomic<int> cuenta{0};
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << errno_("pipe2");
        return;
    }
    pid_t padre = ::getpid();
    guardian_ = ::fork();
    if (guardian_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != padre) ::_exit(1);
        char listo = ::unshare(CLONE_NEWNET) == 0 ? 'x' : 'e';
        if (::write(p[1], &listo, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(p[1]);
    char listo = 0;
    if (::read(p[0], &listo, 1) != 1 || listo != 'x') ADD_FAILURE() << "el anfitrión " << cidr << " no tiene red propia";
    ::close(p[0]);
    std::string nuestro = "pdvh" + std::to_string(cuenta++);
    ejecutarBien({"ip", "link", "add", nuestro, "type", "veth", "peer", "name", "eth0", "netns",
                  std::to_string(guardian_)});
    ejecutarBien({"ip", "link", "set", nuestro, "master", "pdv0"});
    ejecutarBien({"ip", "link", "set", nuestro, "up"});
    ejecutarBien({"ip", "link", "set", "lo", "up"}, guardian_);
    ejecutarBien({"ip", "addr", "add", cidr, "brd", "+", "dev", "eth0"}, guardian_);
    ejecutarBien({"ip", "link", "set", "eth0", "up"}, guardian_);
}

Anfitrion::~Anfitrion() {
    if (guardian_ > 0) {
        ::kill(guardian_, SIGKILL);
        esperarFin(guardian_);
    }
}

}  // namespace prueba
