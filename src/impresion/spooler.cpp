/*
 * Lists printers and delivers raw tickets through a table of spooler functions that the caller
 * passes in; nothing is kept between calls. A listing learns the size it needs, reads the records
 * into one buffer and turns each into an Impresora, comparing its name with the default printer's.
 * A delivery opens the printer, then a document, then a page, writes the ticket and closes what it
 * began. Text goes to the spooler as UTF-16 and comes back as UTF-8.
 */
#include "impresion/spooler.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "base/formato.h"
#include "base/unicode.h"
#include "plataforma/archivos.h"

namespace pdv {

namespace {

// How often the listing is asked again when printers were added between
// asking for the size and reading the list.
constexpr int intentosDeListado = 3;

// UTF-8 to NUL-terminated UTF-16; invalid bytes become U+FFFD.
std::vector<CaracterW> aUtf16ConNul(std::string_view s) {
    std::vector<CaracterW> r;
    // Valid text never needs more UTF-16 units than it has UTF-8 bytes («é» is two bytes and one
    // unit); the extra one is the NUL.
    r.reserve(s.size() + 1);
    utf8AUtf16(s, [&](std::uint16_t u) { r.push_back(static_cast<CaracterW>(u)); });
    r.push_back(0);
    return r;
}

}  // namespace

std::string textoDe(const CaracterW* s) {
    if (!s) return {};
    std::basic_string<std::uint16_t> unidades;
    for (std::size_t i = 0; s[i] != 0; ++i) unidades.push_back(static_cast<std::uint16_t>(s[i]));
    return utf16AUtf8(unidades.data(), unidades.size());
}

std::string impresoraPredeterminada(const FuncionesDelSpooler& f) {
    CaracterW nombre[largoDelNombrePredeterminado + 1] = {};
    // The spooler is told one unit less than the array holds, so the last stays zero and textoDe
    // always finds an end.
    Dword tamanio = largoDelNombrePredeterminado;
    if (!f.GetDefaultPrinterW(nombre, &tamanio)) return "";
    return textoDe(nombre);
}

// The first match wins, from the most specific cause to the most general: 0x90, out of paper and
// offline, gives "sin_papel". Bits not tested here leave the printer "lista".
std::string estadoDelSpooler(Dword estado, Dword atributos) {
    if (estado & estadoPuertaAbierta) return "tapa_abierta";
    if (estado & estadoSinPapelSpooler) return "sin_papel";
    if (estado & (estadoConError | estadoPapelAtascado | estadoProblemaDePapel | estadoBandejaLlena |
                  estadoSinTinta | estadoIntervencion | estadoSinMemoria))
        return "error";
    // A paused queue keeps the tickets and prints none, as a stopped CUPS queue.
    if ((estado & (estadoFueraDeLineaSpooler | estadoNoDisponible | estadoPausada)) ||
        (atributos & atributoTrabajarSinConexion))
        return "fuera_de_linea";
    return "lista";
}

Resultado<std::vector<Impresora>> listarImpresoras(const FuncionesDelSpooler& f, bool conEstado) {
    // Level 4 records carry no status or job count; level 2 records do.
    const Dword nivel = conEstado ? 2 : 4;
    std::vector<unsigned char> buffer;
    Dword devueltos = 0;
    for (int intento = 1;; ++intento) {
        // The first call only says how many bytes the list takes.
        Dword necesarios = 0;
        devueltos = 0;
        f.EnumPrintersW(enumeracionLocalYConexiones, nullptr, nivel, nullptr, 0, &necesarios, &devueltos);
        if (necesarios == 0) return std::vector<Impresora>{};
        // The records come first and their name pointers lead into this same buffer, so it must
        // stay alive and unresized until the last name is converted.
        buffer.assign(necesarios, 0);
        if (f.EnumPrintersW(enumeracionLocalYConexiones, nullptr, nivel, buffer.data(), necesarios, &necesarios,
                            &devueltos))
            break;
        Dword codigo = f.ultimoError();
        // A printer installed between the two calls makes the list longer
        // than the size just learnt: ask again, a few times at most.
        if (codigo != errorBufferInsuficiente || intento >= intentosDeListado)
            return errorf("no se pudo leer la lista de impresoras: %v", f.mensaje(codigo));
    }

    std::string predeterminada = impresoraPredeterminada(f);
    const std::size_t tamanio = conEstado ? sizeof(infoDeImpresora2) : sizeof(infoDeImpresora4);
    // Never reads past the buffer, whatever count was returned: with records of 24 bytes, 100
    // bytes hold at most 4.
    std::size_t cuantas = std::min<std::size_t>(devueltos, buffer.size() / tamanio);
    std::vector<Impresora> lista;
    lista.reserve(cuantas);
    for (std::size_t i = 0; i < cuantas; ++i) {
        Impresora imp;
        imp.Tipo = "sistema";
        if (conEstado) {
            infoDeImpresora2 info;
            // Copied out because a byte buffer is not an array of these structs; the copied
            // pointers still lead into buffer.
            std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
            imp.Nombre = textoDe(info.nombre);
            imp.Estado = estadoDelSpooler(info.estado, info.atributos);
            // The count is unsigned and EnCola is signed, so larger values stop at the int32
            // maximum instead of turning negative.
            imp.EnCola = static_cast<std::int32_t>(std::min<Dword>(info.trabajos, 0x7fffffff));
        } else {
            infoDeImpresora4 info;
            std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
            imp.Nombre = textoDe(info.nombre);
        }
        imp.Predeterminada = imp.Nombre == predeterminada;
        lista.push_back(std::move(imp));
    }
    return lista;
}

Error imprimirEnCola(const FuncionesDelSpooler& f, const std::string& nombre, std::string_view datos) {
    if (datos.empty()) return {};
    // The spooler reads the name up to its first NUL, so "Caja\0x" would open the printer "Caja".
    if (nombre.find('\0') != std::string::npos)
        return Error::nuevo(textoDelSistema(std::make_error_code(std::errc::invalid_argument)));
    std::vector<CaracterW> nombreW = aUtf16ConNul(nombre);

    Manija manija = nullptr;
    if (!f.OpenPrinterW(nombreW.data(), &manija, nullptr))
        return errorf("Windows no pudo abrir la impresora «%s»: %v", nombre, f.mensaje(f.ultimoError()));

    // Each stage that began is closed in reverse order, whatever happens
    // later; the error text is taken before any closing call.
    std::vector<CaracterW> documento = aUtf16ConNul("Ticket punto de venta");
    // RAW makes the spooler pass the bytes on as they are, without rendering them.
    std::vector<CaracterW> tipo = aUtf16ConNul("RAW");
    docInfo1 info{documento.data(), nullptr, tipo.data()};
    Error e;
    // The result is a job number, not a Bool; zero means refused, and then there is no document to
    // end.
    if (f.StartDocPrinterW(manija, 1, reinterpret_cast<unsigned char*>(&info)) == 0) {
        e = errorf("la impresora «%s» no aceptó el trabajo: %v", nombre, f.mensaje(f.ultimoError()));
    } else {
        if (!f.StartPagePrinter(manija)) {
            e = errorf("la impresora «%s» no aceptó el trabajo: %v", nombre, f.mensaje(f.ultimoError()));
        } else {
            Dword escritos = 0;
            // A call that succeeds may still take fewer bytes: 900 of 1000 counts as a failure,
            // and the other 100 are not sent afterwards.
            if (!f.WritePrinter(manija, const_cast<char*>(datos.data()), static_cast<Dword>(datos.size()), &escritos))
                e = errorf("no se pudo enviar el ticket a «%s»: %v", nombre, f.mensaje(f.ultimoError()));
            else if (escritos != datos.size())
                e = errorf("el ticket llegó incompleto a «%s»", nombre);
            f.EndPagePrinter(manija);
        }
        f.EndDocPrinter(manija);
    }
    f.ClosePrinter(manija);
    return e;
}

}  // namespace pdv
