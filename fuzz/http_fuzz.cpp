// Raw bytes sent to the print service by any program on this computer. They go
// to the real service (listener, HTTP parsing, page authorization, routes,
// printing to the test folder and to a network printer) over a loopback
// connection. Nothing may crash it or leave the connection hanging, and
// whatever it answers is an HTTP reply.
//
// The Host check wants port 17777 (the seeds name it); the listener itself
// takes a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "impresion/config.h"
#include "servicio/http_servidor.h"
#include "servicio/servidor.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void falla(const char* que) {
    std::fprintf(stderr, "%s\n", que);
    std::abort();
}

sockaddr_in direccionLocal(int puerto) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A network printer on loopback: takes every connection and reads it to the end.
int abrirImpresoraDeRed() {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = direccionLocal(0);
    socklen_t largo = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &largo) != 0)
        falla("no se pudo abrir la impresora de red de prueba");
    std::thread([l] {
        char buf[65536];
        for (;;) {
            int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            for (;;) {
                ssize_t k = read(c, buf, sizeof buf);
                if (k == 0 || (k < 0 && errno != EINTR)) break;
            }
            close(c);
        }
    }).detach();
    return ntohs(a.sin_port);
}

// libFuzzer's timer signal may interrupt connect(); the connection goes on
// in the background then.
bool conectar(int fd, const sockaddr_in& a) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    while ((r = poll(&p, 1, 5000)) < 0 && errno == EINTR) {
    }
    int error = r == 0 ? ETIMEDOUT : 0;
    socklen_t largo = sizeof error;
    if (r > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &largo);
    errno = error;
    return error == 0;
}

struct Servicio {
    fs::path carpeta;
    fs::path tickets;
    int puerto = 0;
};

Servicio* servicio = nullptr;

void borrarCarpeta() {
    std::error_code ec;
    if (servicio) fs::remove_all(servicio->carpeta, ec);
}

Servicio* iniciar() {
    auto* s = new Servicio;
    std::string plantilla = (fs::temp_directory_path() / "pdv-fuzz-XXXXXX").string();
    if (!mkdtemp(plantilla.data())) falla("no se pudo crear la carpeta temporal");
    s->carpeta = plantilla;
    s->tickets = s->carpeta / "tickets";

    pdv::Config c;
    c.Puerto = 17777;
    c.Origenes = {"http://localhost:5180"};
    c.ImpresorasDeRed = {{"Cocina", "127.0.0.1:" + std::to_string(abrirImpresoraDeRed())},
                         {"Apagada", "127.0.0.1:1"}};
    c.CarpetaDePrueba = s->tickets.string();
    auto servidor = pdv::ServidorHttp::escuchar("127.0.0.1", 0, pdv::nuevoServidor(c));
    if (!servidor) falla("no se pudo iniciar el servicio");
    s->puerto = (*servidor)->puerto();
    // Lives until the process ends.
    pdv::ServidorHttp* crudo = servidor->release();
    std::thread([crudo] { crudo->atender(); }).detach();
    servicio = s;
    std::atexit(borrarCarpeta);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static Servicio* s = iniciar();
    static unsigned pasadas = 0;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) falla("no hay sockets");
    timeval espera{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
    sockaddr_in a = direccionLocal(s->puerto);
    if (!conectar(fd, a)) {
        std::perror("connect");
        falla("el servicio no acepta conexiones");
    }

    // The service may answer and close before it has read everything.
    std::size_t enviado = 0;
    while (enviado < n) {
        ssize_t k = send(fd, datos + enviado, n - enviado, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        enviado += static_cast<std::size_t>(k);
    }
    shutdown(fd, SHUT_WR);

    std::string respuesta;
    char buf[16384];
    for (;;) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k > 0) {
            respuesta.append(buf, static_cast<std::size_t>(k));
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) falla("el servicio dejó la conexión colgada");
        break;
    }
    close(fd);

    if (!respuesta.empty() && respuesta.rfind("HTTP/1.", 0) != 0) falla("la respuesta no es HTTP");

    // Tickets pile up in the test folder; empty it now and then.
    if (++pasadas % 1000 == 0) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(s->tickets, ec)) fs::remove(e.path(), ec);
    }
    return 0;
}
