#include <malloc.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include "plataforma/descriptores_linux.h"
#include "plataforma/plataforma.h"

namespace pdv {

HoraLocal horaLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

std::string rutaDelEjecutable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// A console that went away loses the text; nothing else can be done.
void escribirSalida(std::string_view texto) { (void)escribirTodo(1, texto.data(), texto.size()); }
void escribirError(std::string_view texto) { (void)escribirTodo(2, texto.data(), texto.size()); }

const char* nombreDelSistema() { return "linux"; }
char separador() { return '/'; }

void prepararSocketDeEscucha(std::intptr_t s) {
    int uno = 1;
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
}

std::size_t ampliarDescriptores() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
    // The soft limit is often 1024 for select()'s sake; nothing here uses select().
    if (l.rlim_cur < l.rlim_max) {
        rlimit mas = l;
        mas.rlim_cur = std::min<rlim_t>(l.rlim_max, 65536);
        if (mas.rlim_cur > l.rlim_cur && setrlimit(RLIMIT_NOFILE, &mas) == 0) l = mas;
    }
    return l.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<std::size_t>(l.rlim_cur);
}

void ignorarRechazosUdp(std::intptr_t) {}

std::vector<std::string> argumentosDelPrograma(int argc, char** argv) {
    std::vector<std::string> r;
    for (int i = 1; i < argc; ++i) r.emplace_back(argv[i]);
    return r;
}

void prepararProceso() {
    // A closed pipe on standard output must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // One thread per connection would otherwise give each its own heap arena.
    mallopt(M_ARENA_MAX, 2);
}

void devolverMemoriaLibre() { malloc_trim(0); }

}  // namespace pdv
