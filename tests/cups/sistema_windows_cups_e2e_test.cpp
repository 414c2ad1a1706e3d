// The Windows spooler under Wine: Wine's spooler forwards to the tests' own
// CUPS scheduler (started by the cupsd_wine fixture; CUPS_SERVER points at
// it), whose raw queues deliver to TCP listeners of the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "ayuda.h"
#include "base/json.h"
#include "impresion/impresoras.h"
#include "impresion/pedido.h"
#include "impresion/sistema.h"
#include "impresion/spooler.h"
#include "plataforma/texto_windows.h"
#include "servicio/servidor.h"

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// Kept in Linux form because the shell commands use it unchanged. Windows file calls need the Z:
// drive in front of it.
const std::string carpetaCups = PDV_CUPS_WINE;  // a Linux path

// A Linux path as Windows programs under Wine reach it.
std::wstring rutaWindows(const std::string& rutaLinux) {
    // The path must be absolute: /tmp/a becomes Z:\tmp\a, while a relative one would give Z:tmp,
    // which Windows resolves against the current folder of that drive.
    std::wstring r = L"Z:" + pdv::aUtf16(rutaLinux);
    std::replace(r.begin(), r.end(), L'/', L'\\');
    return r;
}

// The shell expands nothing between single quotes, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. For example, a'b becomes 'a'\''b'.
std::string entreComillasSimples(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// One argument of a Windows command line, quoted the way the program's
// start-up code splits it again.
std::wstring argumentoWindows(const std::wstring& a) {
    std::wstring r = L"\"";
    // Backslashes are special only in front of a double quote, so they are counted here and
    // written once the next character is known.
    std::size_t barras = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        if (c == L'"') {
            // Each pending backslash is doubled and one more escapes the quote: one backslash
            // before a quote comes out as three, then the quote.
            r.append(barras * 2 + 1, L'\\');
        } else {
            r.append(barras, L'\\');
        }
        r += c;
        barras = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled too. Otherwise the last one
    // would escape that quote and the argument would run on into the next.
    r.append(barras * 2, L'\\');
    return r + L"\"";
}

// Runs a shell command on the Linux side and returns its exit status. Wine
// starts a Linux program given to CreateProcess but hands back no process
// handle, so the command leaves its status in a file.
int enLinux(const std::string& orden) {
    static int cuenta = 0;
    // The process id and the counter give each call its own marker, so a status left by an earlier
    // command is not taken for this one's.
    std::string marca =
        carpetaCups + "/orden-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++cuenta);
    // The status goes to a .tmp file first and is then renamed, so the polling loop below cannot
    // read a marker that exists but is still empty.
    std::string guion = "CUPS_SERVER=" + entreComillasSimples(carpetaCups + "/cups.sock") + "; export CUPS_SERVER; " +
                        orden + " >>" + entreComillasSimples(carpetaCups + "/ordenes.log") + " 2>&1; echo $? >" +
                        entreComillasSimples(marca + ".tmp") + "; mv " + entreComillasSimples(marca + ".tmp") + " " +
                        entreComillasSimples(marca);
    std::wstring linea = L"/bin/sh -c " + argumentoWindows(pdv::aUtf16(guion));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // result -1, here and after the time limit, cannot be confused with a shell exit status, which
    // runs from 0 to 255.
    if (!CreateProcessW(L"Z:\\bin\\sh", linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    auto fin = Reloj::now() + 30s;
    std::wstring archivo = rutaWindows(marca);
    while (Reloj::now() < fin) {
        std::ifstream f(archivo.c_str());
        int estado = -1;
        // While the marker does not exist the stream fails to open, the read fails and the loop
        // tries again.
        if (f >> estado) {
            // Closed before deleting, because Windows can refuse to delete a file that is still
            // open.
            f.close();
            DeleteFileW(archivo.c_str());
            return estado;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// A raw queue of the scheduler whose device is a listener of the test;
// removed again when the object goes.
class Cola {
public:
    // A failure does not throw; it is kept in creada_, which a test has to check before it uses
    // the queue. The -E stands after -p on purpose: there it enables the queue and makes it accept
    // jobs, while before -p it would ask for encryption.
    Cola(std::string nombre, int puerto) : nombre_(std::move(nombre)) {
        creada_ = enLinux("lpadmin -p " + entreComillasSimples(nombre_) +
                          " -E -v socket://127.0.0.1:" + std::to_string(puerto) + " -m raw") == 0;
    }
    ~Cola() { (void)enLinux("lpadmin -x " + entreComillasSimples(nombre_)); }
    [[nodiscard]] bool creada() const { return creada_; }
    // No job at all, finished ones included (lpstat prints a line per job).
    [[nodiscard]] bool sinTrabajos() const {
        // True only if the shell ran and the listing was empty. A command that could not start or
        // timed out gives -1 and so counts as false.
        return enLinux("test -z \"$(lpstat -W all -o " + entreComillasSimples(nombre_) + ")\"") == 0;
    }

private:
    std::string nombre_;
    bool creada_ = false;
};

// corvel.exe in print-service mode on a free port.
class Corvel {
public:
    // The body can already use carpeta and puerto, since members are initialised before it runs.
    // The configuration is written before the process starts so that it finds its port there.
    explicit Corvel(const std::vector<pdv::ImpresoraDeRed>& red = {}) {
        pdv::Config c;
        c.Puerto = puerto;
        c.ImpresorasDeRed = red;
        prueba::escribir(carpeta / "corvel.json", pdv::json::escribirArchivo(c));
        // TRUE makes the log handle inheritable. Together with the inherit flag of CreateProcessW
        // and STARTF_USESTDHANDLES, it sends the child's output to the log.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        std::wstring registro = pdv::aUtf16(carpeta / "corvel.log");
        salida_ = CreateFileW(registro.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring programa = rutaWindows(PDV_CORVEL);
        std::wstring linea = argumentoWindows(programa) + L" --corvel --config " +
                             argumentoWindows(pdv::aUtf16(carpeta / "corvel.json"));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = salida_;
        si.hStdError = salida_;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            // Kept open for listo() and the destructor; it stays null if the process could not
            // start.
            proceso_ = pi.hProcess;
        }
    }
    ~Corvel() {
        if (proceso_) {
            // TerminateProcess returns before the process is gone, so the wait lets it release its
            // files before the carpeta member is destroyed.
            TerminateProcess(proceso_, 0);
            WaitForSingleObject(proceso_, 10000);
            CloseHandle(proceso_);
        }
        if (salida_ != INVALID_HANDLE_VALUE) CloseHandle(salida_);
    }
    bool listo() {
        auto fin = Reloj::now() + 30s;
        while (proceso_ && Reloj::now() < fin) {
            // Readiness means a 200 answer, not just a running process. If the process has already
            // ended, the next check gives up at once instead of using the whole 30 seconds.
            if (prueba::pedir(puerto, "GET", "/").estado == 200) return true;
            if (WaitForSingleObject(proceso_, 0) == WAIT_OBJECT_0) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string registro() { return prueba::leer(carpeta / "corvel.log"); }

    prueba::CarpetaTemporal carpeta;
    int puerto = prueba::puertoLibre();

private:
    HANDLE proceso_ = nullptr;
    HANDLE salida_ = INVALID_HANDLE_VALUE;
};

struct EstadoLeido {
    std::vector<pdv::Impresora> impresoras;
    template <class V>
    void campos(V& v) {
        v("impresoras", impresoras);
    }
};

// Reduces the list to name and default mark, leaving out printers of other types. The order is
// kept, so the comparisons in the test check it as well.
std::vector<std::pair<std::string, bool>> sistema(const std::vector<pdv::Impresora>& l) {
    std::vector<std::pair<std::string, bool>> r;
    for (const auto& i : l)
        if (i.Tipo == "sistema") r.emplace_back(i.Nombre, i.Predeterminada);
    return r;
}

prueba::RespuestaHttp imprimirPorServicio(int puerto, const std::string& impresora, const std::string& datos) {
    // Base64 lets arbitrary ticket bytes travel inside a JSON string.
    pdv::PedidoDeImpresion p{impresora, pdv::aBase64(datos)};
    return prueba::pedir(puerto, "POST", "/imprimir", {{"Content-Type", "application/json"}}, pdv::json::escribir(p));
}

TEST(SpoolerWine, CorvelListaLasColasConLaPredeterminadaMarcada) {
    prueba::Receptor r;
    // Declared after the receiver, so the queues are removed before their listener goes away.
    Cola a("Wine-A", r.puerto()), b("Wine-B", r.puerto());
    ASSERT_TRUE(a.creada() && b.creada()) << prueba::leer("Z:" + carpetaCups + "/ordenes.log");
    // The default is the second queue, so a program that simply marked the first one would fail.
    ASSERT_EQ(enLinux("lpadmin -d Wine-B"), 0);

    Corvel corvel;
    ASSERT_TRUE(corvel.listo()) << corvel.registro();
    auto resp = prueba::pedir(corvel.puerto, "GET", "/estado");
    ASSERT_EQ(resp.estado, 200) << resp.cuerpo;
    EstadoLeido e;
    ASSERT_FALSE(pdv::json::leer(resp.cuerpo, e)) << resp.cuerpo;
    EXPECT_EQ(sistema(e.impresoras), (std::vector<std::pair<std::string, bool>>{{"Wine-A", false}, {"Wine-B", true}}))
        << resp.cuerpo;

    // The same list in this process, through the same spooler.
    auto l = pdv::impresorasDelSistema();
    ASSERT_TRUE(l.ok()) << l.error().texto();
    EXPECT_EQ(sistema(*l), (std::vector<std::pair<std::string, bool>>{{"Wine-A", false}, {"Wine-B", true}}));
    EXPECT_EQ(pdv::impresoraPredeterminada(), "Wine-B");

    std::vector<double> tiempos;
    for (int i = 0; i < 11; ++i) {
        auto t = Reloj::now();
        ASSERT_TRUE(pdv::impresorasDelSistema().ok());
        tiempos.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t).count());
    }
    std::sort(tiempos.begin(), tiempos.end());
    // With 11 samples, index 5 of the sorted list is the median. It is only printed; no time limit
    // is checked.
    std::printf("listar impresoras por el spooler de Wine: mediana %.2f ms\n", tiempos[tiempos.size() / 2]);
}

TEST(SpoolerWine, ElTicketLlegaIntactoAlDispositivoDeLaCola) {
    prueba::Receptor r;
    Cola cola("Wine-Caja", r.puerto());
    ASSERT_TRUE(cola.creada());
    Corvel corvel;
    ASSERT_TRUE(corvel.listo()) << corvel.registro();

    const std::string ticket = prueba::ticketDePrueba();
    std::vector<double> tiempos;
    // i is the number of deliveries expected so far. On the second round the test waits for two
    // and compares the one at index 1, so each ticket must arrive before the next is sent.
    for (std::size_t i = 1; i <= 3; ++i) {
        auto t = Reloj::now();
        auto resp = imprimirPorServicio(corvel.puerto, "Wine-Caja", ticket);
        ASSERT_EQ(resp.estado, 200) << resp.cuerpo << corvel.registro();
        ASSERT_TRUE(r.esperar(i, 30s)) << "el trabajo no llegó al dispositivo";
        tiempos.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t).count());
        ASSERT_EQ(r.conexiones()[i - 1], ticket);
    }
    std::sort(tiempos.begin(), tiempos.end());
    std::printf("POST /imprimir hasta el último byte por el spooler de Wine y CUPS: mediana %.1f ms\n", tiempos[1]);
}

TEST(SpoolerWine, UnTicketVacioNoAbreNada) {
    prueba::Receptor r;
    Cola cola("Wine-Vacio", r.puerto());
    ASSERT_TRUE(cola.creada());
    // False means no error: an empty ticket counts as success, and the next two checks show that
    // neither a job nor a connection came of it.
    EXPECT_FALSE(pdv::imprimirEnSistema("Wine-Vacio", ""));
    EXPECT_TRUE(cola.sinTrabajos());
    EXPECT_TRUE(r.conexiones().empty());
}

TEST(SpoolerWine, UnaImpresoraDesconocidaNoSeAbre) {
    pdv::Error e = pdv::imprimirEnSistema("No-existe-en-CUPS", "ticket");
    ASSERT_TRUE(e);
    // The expected text takes the system's own message for the error code, so the check does not
    // depend on the language of Windows.
    EXPECT_EQ(e.texto(), "Windows no pudo abrir la impresora «No-existe-en-CUPS»: " +
                             pdv::mensajeDelSistema(ERROR_INVALID_PRINTER_NAME));
}

}  // namespace
