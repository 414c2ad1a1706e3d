// File descriptors on Linux.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace pdv {

// Writes every byte, going on after interruptions. False on failure, with
// errno telling why.
[[nodiscard]] inline bool escribirTodo(int fd, const void* datos, std::size_t n) {
    const char* p = static_cast<const char*>(datos);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return false;
        if (k == 0) {
            errno = EIO;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace pdv
