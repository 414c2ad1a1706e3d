/*
 * Converts paths to and from UTF-8 text, words system errors in Spanish, reads whole files,
 * creates folder chains and saves new files through a temporary name. Paths travel as UTF-8
 * strings and become filesystem paths just before a call needs them. Failures come back as Error
 * or Resultado values, with one shared object standing for a missing file. escribirPorTemporal
 * builds on escribirArchivoNuevo and moverSinReemplazar, which each platform defines for itself,
 * and relies on their yaExiste flag to tell a taken name from a real failure.
 */
#include "plataforma/archivos.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "base/formato.h"
#include "plataforma/plataforma.h"

namespace pdv {

std::filesystem::path ruta(const std::string& utf8) {
    // The char8_t copy makes the path constructor read the bytes as UTF-8. From a plain
    // std::string it would use the native narrow encoding, which on Windows may not be UTF-8 and
    // would garble accented names.
    std::u8string u(utf8.begin(), utf8.end());
    return std::filesystem::path(u);
}

std::string texto(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string unir(const std::string& carpeta, const std::string& nombre) {
    if (carpeta.empty()) return nombre;
    char s = separador();
    // A '/' at the end counts on both platforms, so "a/" and "b" give "a/b" without a doubled
    // separator.
    if (carpeta.back() == s || carpeta.back() == '/') return carpeta + nombre;
    return carpeta + s + nombre;
}

std::string carpetaDe(const std::string& r) {
    auto p = r.find_last_of(separador() == '\\' ? "\\/" : "/");
    if (p == std::string::npos) return ".";
    // The root keeps its slash: "/x" gives "/", not an empty string.
    if (p == 0) return r.substr(0, 1);
    return r.substr(0, p);
}

std::string carpetaDelPrograma() {
    std::string r = rutaDelEjecutable();
    if (r.empty()) return ".";
    return carpetaDe(r);
}

const Error& errorNoExiste() {
    // Built on first use and then shared, so leerArchivo and errorDelSistema hand out the same
    // error for a missing file.
    static const Error e = Error::nuevo("no existe");
    return e;
}

std::string textoDelSistema(const std::error_code& ec) {
    using E = std::errc;
    struct Caso {
        E codigo;
        const char* texto;
    };
    static const Caso casos[] = {
        {E::no_such_file_or_directory, "no existe"},
        {E::permission_denied, "permiso denegado"},
        {E::operation_not_permitted, "operación no permitida"},
        {E::is_a_directory, "es una carpeta"},
        {E::not_a_directory, "una parte de la ruta no es una carpeta"},
        {E::file_exists, "ya existe"},
        {E::no_space_on_device, "no queda espacio en el disco"},
        {E::read_only_file_system, "el disco es de solo lectura"},
        {E::filename_too_long, "el nombre es demasiado largo"},
        {E::too_many_symbolic_link_levels, "hay un ciclo de enlaces simbólicos"},
        {E::invalid_argument, "argumento no válido"},
        {E::connection_refused, "conexión rechazada"},
        {E::connection_reset, "la conexión se cortó"},
        {E::connection_aborted, "la conexión se cortó"},
        {E::broken_pipe, "la conexión se cortó"},
        {E::timed_out, "se agotó el tiempo de espera"},
        {E::host_unreachable, "no se puede llegar al equipo"},
        {E::network_unreachable, "no se puede llegar a la red"},
        {E::network_down, "la red no está disponible"},
        {E::address_in_use, "la dirección ya está en uso"},
        {E::address_not_available, "la dirección no está disponible en esta computadora"},
        {E::operation_canceled, "operación cancelada"},
    };
    // Comparing with std::errc goes through the code's category, so a native system code also
    // matches when the library maps it to that condition. A code outside the table keeps the
    // system's own message.
    for (const auto& c : casos)
        if (ec == c.codigo) return c.texto;
    return ec.message();
}

std::string textoDelErrno(int e) { return textoDelSistema(std::error_code(e, std::generic_category())); }

Error errorDelSistema(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return errorNoExiste();
    return Error::nuevo(textoDelSistema(ec));
}

Resultado<std::string> leerArchivo(const std::string& r) {
    std::error_code ec;
    auto p = ruta(r);
    auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st)) {
        // A missing file may come as a not-found status with or without ec set; both must lead to
        // the error that wraps errorNoExiste. Other failures keep their own reason.
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return errorf("no se pudo abrir %s: %w", r, errorNoExiste());
        return errorf("no se pudo abrir %s: %s", r, textoDelSistema(ec));
    }
    // On Linux a folder can be opened as a stream and fails only when read, so it is refused here
    // with a clear reason.
    if (std::filesystem::is_directory(st)) return errorf("no se pudo leer %s: es una carpeta", r);
    std::ifstream f(p, std::ios::binary);
    if (!f) return errorf("no se pudo abrir %s: permiso denegado o archivo en uso", r);
    std::ostringstream ss;
    // An empty file makes this insertion set failbit on ss, not on f, so the result is an empty
    // string and no error.
    ss << f.rdbuf();
    if (f.bad()) return errorf("no se pudo leer %s", r);
    return ss.str();
}

Error crearCarpetas(const std::string& r, unsigned modo) {
    if (r.empty()) return {};
    // Only the error_code forms: a path that cannot be inspected (a loop of
    // links, a parent without search permission, an over-long name) is an
    // error for the caller, never an exception.
    try {
        std::error_code ec;
        auto p = ruta(r);
        if (std::filesystem::is_directory(p, ec)) return {};
        // Parents first, so each new folder gets its permission bits.
        auto padre = p.parent_path();
        // The parent of "/" is "/" itself, and this comparison ends the recursion there. For
        // "/a/b/c" with only "/a" present, the calls go up to "/a", which returns at once, and
        // then create b and c on the way back.
        if (!padre.empty() && padre != p) {
            if (Error e = crearCarpetas(texto(padre), modo)) return e;
        }
        std::filesystem::create_directory(p, ec);
        if (ec) {
            std::error_code ec2;
            // Another process may have created the folder since the first check; that counts as
            // success.
            if (std::filesystem::is_directory(p, ec2)) return {};
            // With a loop of links, creation only says that the name exists, while inspecting it
            // gives the real reason, so the second code is reported.
            if (ec == std::errc::file_exists && ec2) ec = ec2;
            return errorf("no se pudo crear la carpeta %s: %s", r, textoDelSistema(ec));
        }
        // The mode given at creation is cut by the umask, so the bits are set again here. Folders
        // that already existed returned earlier and keep theirs.
        std::filesystem::permissions(p, static_cast<std::filesystem::perms>(modo), ec);
        return {};
    } catch (const std::exception&) {
        return errorf("no se pudo crear la carpeta %s: la ruta no es válida", r);
    }
}

namespace {
// Best effort: the file may already be gone, and nothing here may throw.
void borrarSiSePuede(const std::string& r) {
    try {
        std::error_code ec;
        std::filesystem::remove(ruta(r), ec);
    } catch (const std::exception&) {
    }
}
}  // namespace

Resultado<std::string> escribirPorTemporal(const std::string& carpeta, const std::function<std::string(int)>& nombre,
                                           std::string_view datos, unsigned modo) {
    // A name no ticket can have, unique between the processes that may
    // write into the same folder.
    static std::atomic<unsigned> cuenta{0};
    static const unsigned long long semilla = std::random_device{}();
    std::string temporal;
    Error e;
    for (int intento = 0; intento < 100; ++intento) {
        // If nombre(1) is "T5", the reduced seed 123 and the counter 0, the name is
        // ".T5-123-0.parcial"; the next attempt ends in 1. The seed separates processes, the
        // counter separates calls and threads within one.
        temporal = unir(carpeta, fmt(".%s-%d-%d.parcial", nombre(1), static_cast<long long>(semilla % 1000000007ULL),
                                     cuenta.fetch_add(1)));
        bool yaExiste = false;
        e = escribirArchivoNuevo(temporal, datos, yaExiste, modo);
        // Only a taken name is worth another attempt.
        if (!e || !yaExiste) break;
    }
    if (e) {
        borrarSiSePuede(temporal);
        return e;
    }
    // The move itself refuses a taken name, so no check comes before it and two processes cannot
    // end up with the same one. If the first two names are taken, the file becomes nombre(3).
    for (int n = 1; n <= 100000; ++n) {
        std::string destino = unir(carpeta, nombre(n));
        bool yaExiste = false;
        e = moverSinReemplazar(temporal, destino, yaExiste);
        if (!e) return destino;
        if (!yaExiste) break;
    }
    borrarSiSePuede(temporal);
    return e;
}

}  // namespace pdv
