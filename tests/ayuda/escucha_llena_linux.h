// A loopback listener whose accept queue is full: a new connection hangs
// until the client gives up, like a printer that does not answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace prueba {

class EscuchaLlena {
public:
    EscuchaLlena() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 0);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        puerto_ = ntohs(a.sin_port);
        // Connections nobody accepts fill the queue.
        for (int i = 0; i < 4; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            relleno_.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~EscuchaLlena() {
        for (int c : relleno_) close(c);
        close(fd_);
    }
    EscuchaLlena(const EscuchaLlena&) = delete;
    EscuchaLlena& operator=(const EscuchaLlena&) = delete;
    [[nodiscard]] int puerto() const { return puerto_; }

private:
    int fd_ = -1;
    int puerto_ = 0;
    std::vector<int> relleno_;
};

}  // namespace prueba
