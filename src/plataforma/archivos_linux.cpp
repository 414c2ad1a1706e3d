/*
 * Writes and renames files on Linux with direct system calls. escribirConNombreLibre first fills
 * an unnamed file and then links it to the first free name; where the system does not allow that,
 * it hands the work to escribirPorTemporal, which comes back to escribirArchivoNuevo and
 * moverSinReemplazar here. Failed calls have their errno copied before any other call can change
 * it. Descriptors are opened with O_CLOEXEC, so programs started later do not inherit them.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/archivos.h"
#include "base/formato.h"
#include "plataforma/descriptores_linux.h"

namespace pdv {

namespace {
// The caller's flags decide what happens to an existing file: O_TRUNC empties it, O_EXCL makes
// open fail with EEXIST, which is the one case that sets yaExiste.
Error escribirCon(const std::string& r, std::string_view datos, int banderas, unsigned modo, bool& yaExiste) {
    yaExiste = false;
    int fd = ::open(r.c_str(), banderas | O_WRONLY | O_CLOEXEC, modo);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) yaExiste = true;
        return errorf("no se pudo crear %s: %s", r, textoDelErrno(e));
    }
    if (!escribirTodo(fd, datos.data(), datos.size())) {
        int e = errno;
        ::close(fd);
        return errorf("no se pudo escribir %s: %s", r, textoDelErrno(e));
    }
    // Some file systems, NFS among them, report a failed write only at close, so its result counts
    // as part of the write.
    if (::close(fd) != 0) return errorf("no se pudo escribir %s: %s", r, textoDelErrno(errno));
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

Resultado<std::string> escribirConNombreLibre(const std::string& carpeta,
                                              const std::function<std::string(int)>& nombre,
                                              std::string_view datos, unsigned modo) {
    // A file without a name until it is whole: it costs about what a plain
    // write does, and a process killed half-way leaves nothing at all.
    int fd = ::open(carpeta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, modo);
    if (fd < 0) {
        // EISDIR is how a kernel that does not know O_TMPFILE answers. ENOENT may also mean that
        // the folder is missing; the portable way then fails too and reports it.
        int e = errno;
        // File systems without unnamed files take the portable way.
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT)
            return escribirPorTemporal(carpeta, nombre, datos, modo);
        return errorf("no se pudo crear un archivo en %s: %s", carpeta, textoDelErrno(e));
    }
    if (!escribirTodo(fd, datos.data(), datos.size())) {
        int e = errno;
        ::close(fd);
        return errorf("no se pudo escribir en %s: %s", carpeta, textoDelErrno(e));
    }
    // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat name that
    // file instead of the link. This way needs no special privilege.
    std::string propio = "/proc/self/fd/" + std::to_string(fd);
    for (int n = 1; n <= 100000; ++n) {
        std::string destino = unir(carpeta, nombre(n));
        if (::linkat(AT_FDCWD, propio.c_str(), AT_FDCWD, destino.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ::close(fd);
            return destino;
        }
        int e = errno;
        // linkat never replaces a file, so a taken name just moves on to the next number, with the
        // data already written.
        if (e == EEXIST) continue;
        ::close(fd);
        // Without /proc the file cannot be given a name: the portable way.
        if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            return escribirPorTemporal(carpeta, nombre, datos, modo);
        return errorf("no se pudo guardar %s: %s", destino, textoDelErrno(e));
    }
    ::close(fd);
    return errorf("no se pudo guardar en %s: todos los nombres están ocupados", carpeta);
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
        // The link's error replaces the rename's, so a name refused by either call ends up as
        // EEXIST below.
        e = errno;
    }
    if (e == EEXIST) yaExiste = true;
    return errorf("no se pudo guardar %s: %s", hacia, textoDelErrno(e));
}

Error reemplazarArchivo(const std::string& desde, const std::string& hacia) {
    // rename swaps the name in one step: others see the old file or the new one, never a gap.
    if (::rename(desde.c_str(), hacia.c_str()) != 0)
        return errorf("no se pudo renombrar %s: %s", desde, textoDelErrno(errno));
    return {};
}

Resultado<std::FILE*> abrirArchivoPrivado(const std::string& ruta, bool anexar) {
    int banderas = O_WRONLY | O_CREAT | O_CLOEXEC | (anexar ? O_APPEND : O_TRUNC);
    int fd = ::open(ruta.c_str(), banderas, 0600);
    if (fd < 0) return errorf("no se pudo crear %s: %s", ruta, textoDelErrno(errno));
    // fdopen does not empty the file even with "wb"; O_TRUNC above did that. On success the stream
    // owns fd, and the caller's fclose closes both.
    std::FILE* f = ::fdopen(fd, anexar ? "ab" : "wb");
    if (!f) {
        int e = errno;
        ::close(fd);
        return errorf("no se pudo crear %s: %s", ruta, textoDelErrno(e));
    }
    return f;
}

}  // namespace pdv
