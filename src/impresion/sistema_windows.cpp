// The system's printers on Windows: the print spooler of winspool.drv.
#include "impresion/sistema.h"

#include <windows.h>

#include "base/formato.h"
#include "impresion/spooler.h"
#include "plataforma/biblioteca_windows.h"
#include "plataforma/texto_windows.h"

namespace pdv {

namespace {

// The function table with the outcome of loading it. The table is used only when cargado is true;
// otherwise the callers turn error into text or answer with "".
struct Winspool {
    FuncionesDelSpooler f{};
    bool cargado = false;
    Dword error = 0;  // why it could not be loaded
};

// On a miss the result is false and destino stays as it was. Only the first code is kept in error,
// so a second missing name does not hide the first.
template <class F>
bool buscar(HMODULE m, const char* nombre, F& destino, Dword& error) {
    FARPROC p = GetProcAddress(m, nombre);
    if (!p) {
        if (!error) error = GetLastError();
        return false;
    }
    // Going through void (*)() avoids GCC's warning about a cast between unlike function types.
    destino = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
    return true;
}

// The nine functions, looked up by name on first use, from the system
// folder only.
const Winspool& winspool() {
    // Built once, also when several threads arrive together. A failed load is kept too, and is not
    // tried again until the process restarts.
    static const Winspool w = [] {
        Winspool w;
        HMODULE m = abrirDelSistema(L"winspool.drv");
        if (!m) {
            w.error = GetLastError();
            return w;
        }
        auto& f = w.f;
        bool todas = buscar(m, "EnumPrintersW", f.EnumPrintersW, w.error);
        // buscar stands left of && so that it runs even after an earlier miss.
        todas = buscar(m, "GetDefaultPrinterW", f.GetDefaultPrinterW, w.error) && todas;
        todas = buscar(m, "OpenPrinterW", f.OpenPrinterW, w.error) && todas;
        todas = buscar(m, "StartDocPrinterW", f.StartDocPrinterW, w.error) && todas;
        todas = buscar(m, "StartPagePrinter", f.StartPagePrinter, w.error) && todas;
        todas = buscar(m, "WritePrinter", f.WritePrinter, w.error) && todas;
        todas = buscar(m, "EndPagePrinter", f.EndPagePrinter, w.error) && todas;
        todas = buscar(m, "EndDocPrinter", f.EndDocPrinter, w.error) && todas;
        todas = buscar(m, "ClosePrinter", f.ClosePrinter, w.error) && todas;
        f.ultimoError = [] { return static_cast<Dword>(GetLastError()); };
        f.mensaje = [](Dword codigo) { return mensajeDelSistema(codigo); };
        w.cargado = todas;
        return w;
    }();
    return w;
}

}  // namespace

std::string impresoraPredeterminada() {
    const Winspool& w = winspool();
    return w.cargado ? impresoraPredeterminada(w.f) : "";
}

Resultado<std::vector<Impresora>> impresorasDelSistema(bool contarTrabajos) {
    const Winspool& w = winspool();
    if (!w.cargado) return errorf("no se pudo leer la lista de impresoras: %v", mensajeDelSistema(w.error));
    // contarTrabajos becomes conEstado, since the level 2 listing brings status and job count
    // together; without it neither is filled in.
    return listarImpresoras(w.f, contarTrabajos);
}

Error imprimirEnSistema(const std::string& nombre, std::string_view datos) {
    // An empty ticket succeeds without loading the spooler.
    if (datos.empty()) return {};
    const Winspool& w = winspool();
    if (!w.cargado)
        return errorf("Windows no pudo abrir la impresora «%s»: %v", nombre, mensajeDelSistema(w.error));
    return imprimirEnCola(w.f, nombre, datos);
}

}  // namespace pdv
