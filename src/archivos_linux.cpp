/*
 * Writes whole files and renames them on Linux, turning each system failure into an Error that
 * names the target path. Both public writers share one open, write and close routine and differ
 * only in flags: one truncates existing content, the other refuses a taken name. The yaExiste flag
 * lets callers tell a taken name from other failures.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archivos.h"
#include "formato.h"

namespace pdv {

namespace {
Error escribirCon(const std::string& r, std::string_view datos, int banderas, unsigned modo, bool& yaExiste) {
    yaExiste = false;
    int fd = ::open(r.c_str(), banderas | O_WRONLY | O_CLOEXEC, modo);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) yaExiste = true;
        return Error::nuevo(fmt("no se pudo crear %s: %s", r, textoDelSistema(std::error_code(e, std::generic_category()))));
    }
    const char* p = datos.data();
    std::size_t resto = datos.size();
    // write may accept fewer bytes than asked: with 10 bytes and n = 4, the next pass sends the
    // remaining 6. Empty data skips the loop and leaves an empty file.
    while (resto > 0) {
        ssize_t n = ::write(fd, p, resto);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which can overwrite errno.
            int e = errno;
            ::close(fd);
            return Error::nuevo(fmt("no se pudo escribir %s: %s", r, textoDelSistema(std::error_code(e, std::generic_category()))));
        }
        p += n;
        resto -= static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so success waits for it.
    if (::close(fd) != 0) {
        int e = errno;
        return Error::nuevo(fmt("no se pudo escribir %s: %s", r, textoDelSistema(std::error_code(e, std::generic_category()))));
    }
    return {};
}
}  // namespace

Error escribirArchivo(const std::string& r, std::string_view datos, unsigned modo) {
    bool existe;
    return escribirCon(r, datos, O_CREAT | O_TRUNC, modo, existe);
}

Error escribirArchivoNuevo(const std::string& r, std::string_view datos, bool& yaExiste, unsigned modo) {
    return escribirCon(r, datos, O_CREAT | O_EXCL, modo, yaExiste);
}

Error moverSinReemplazar(const std::string& desde, const std::string& hacia, bool& yaExiste) {
    yaExiste = false;
    int e = 0;
    if (::renameat2(AT_FDCWD, desde.c_str(), AT_FDCWD, hacia.c_str(), RENAME_NOREPLACE) == 0) return {};
    e = errno;
    // File systems without the no-replace rename (some network and FAT
    // mounts): a hard link also refuses a taken name.
    if (e == EINVAL || e == ENOSYS) {
        if (::link(desde.c_str(), hacia.c_str()) == 0) {
            ::unlink(desde.c_str());
            return {};
        }
        // The link's own error replaces the rename's, so EEXIST from either route sets yaExiste.
        e = errno;
    }
    if (e == EEXIST) yaExiste = true;
    return errorf("no se pudo guardar %s: %s", hacia, textoDelSistema(std::error_code(e, std::generic_category())));
}

}  // namespace pdv
