// puntodeventa.exe in window mode under Wine, with the stand-in WebView2
// runtime beside it. Run by tests/wine/ventana.sh, which gives an X display,
// a window manager, a network namespace and the branch-server simulator
// (PDV_SIMULADOR, its address).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/carpeta_local.h"
#include "plataforma/texto_windows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives "" for a variable that is unset, empty or too long. On success n leaves out the
// terminator; when 1024 units are not enough, n is the size needed, so n < 1024 also rules out a
// buffer that was not filled.
std::string variable(const char* nombre) {
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(pdv::aUtf16(nombre).c_str(), buf, 1024);
    return n > 0 && n < 1024 ? pdv::aUtf8(std::wstring_view(buf, n)) : "";
}

// A file that does not exist reads as "", with no error, so the waiting helpers can poll a log or
// record before the program has created it.
std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Reads the whole file first and then splits it, so the result is a snapshot that later writes do
// not change.
std::vector<std::string> lineas(const fs::path& p) {
    std::vector<std::string> r;
    std::istringstream s(leer(p));
    std::string l;
    while (std::getline(s, l)) r.push_back(l);
    return r;
}

// Polls every 50 ms. The condition runs many times and may keep what it finds in a captured
// variable, as the window searches do with their HWND.
bool esperar(const std::function<bool()>& cond, std::chrono::milliseconds limite = 15s) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts, and a limit of zero still tests once.
    return cond();
}

std::string textoDe(HWND h) {
    wchar_t buf[2048];
    int n = GetWindowTextW(h, buf, 2048);
    return pdv::aUtf8(std::wstring_view(buf, n > 0 ? n : 0));
}

// This folder belongs to the user, not to one copy of the program: its log, cliente.json and
// WebView2 data outlast each Programa, so the tests must clear them themselves.
fs::path carpetaDelUsuario() { return fs::path(pdv::aUtf16(pdv::carpetaDeDatosLocales())) / L"PuntoDeVenta"; }

// A copy of the program in a folder of its own, with or without the
// stand-in runtime, started with the given arguments.
class Programa {
public:
    // Prepares the folder but starts nothing, so a test can still add files beside the program
    // before empezar(), as the icon test does.
    explicit Programa(bool conMotor, std::vector<std::pair<std::string, std::string>> entorno = {}) {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id and the counter keep two copies in one test apart, for example the first
        // and second program of the Instancia tests. The remove_all below clears what an earlier
        // process with the same id may have left.
        carpeta_ = fs::path(tmp) /
                   (L"pdv-ventana-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++cuenta));
        fs::remove_all(carpeta_);
        fs::create_directories(carpeta_);
        fs::copy_file(fs::path(pdv::aUtf16(PDV_PUNTODEVENTA)), carpeta_ / L"puntodeventa.exe");
        if (conMotor) fs::copy_file(fs::path(pdv::aUtf16(PDV_WEBVIEW2_DE_PRUEBA)), carpeta_ / L"WebView2Loader.dll");
        registro_ = carpeta_ / L"webview2.txt";
        ordenes_ = carpeta_ / L"ordenes.txt";
        // Creates the orders file empty, so it is there before the program starts.
        std::ofstream(ordenes_).flush();
        entorno_ = std::move(entorno);
        entorno_.emplace_back("PDV_WV2_REGISTRO", pdv::aUtf8(registro_.wstring()));
        entorno_.emplace_back("PDV_WV2_ORDENES", pdv::aUtf8(ordenes_.wstring()));
    }
    ~Programa() {
        // The handle is null when the program was not started or esperarFin() already took its
        // end. Otherwise a failed test left it running: it is killed, and waited for, because
        // Windows does not delete the file of a running program.
        if (proceso_.hProcess) {
            TerminateProcess(proceso_.hProcess, 99);
            WaitForSingleObject(proceso_.hProcess, 5000);
            CloseHandle(proceso_.hProcess);
            CloseHandle(proceso_.hThread);
        }
        std::error_code e;
        // The overload with an error code does not throw for a file that cannot be removed, which
        // matters in a destructor.
        fs::remove_all(carpeta_, e);
    }

    void empezar(const std::string& argumentos) {
        // CreateProcessW gets no environment block below, so the child inherits this process's
        // variables: they are set here just for the start and removed after it, or the next
        // Programa would inherit them too.
        for (auto& [k, v] : entorno_) SetEnvironmentVariableW(pdv::aUtf16(k).c_str(), pdv::aUtf16(v).c_str());
        // The path is quoted because the temporary folder may have spaces in its name; the program
        // then sees it as a single argv[0].
        std::wstring linea = L"\"" + (carpeta_ / L"puntodeventa.exe").wstring() + L"\" " + pdv::aUtf16(argumentos);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer. The copy's folder becomes the working directory.
        ASSERT_TRUE(CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, carpeta_.c_str(), &si,
                                   &proceso_))
            << GetLastError();
        for (auto& [k, v] : entorno_) SetEnvironmentVariableW(pdv::aUtf16(k).c_str(), nullptr);
    }
    // The exit code, or -1 when it has not ended in time.
    int esperarFin(DWORD ms = 20000) {
        // On a timeout the handles stay open, so the destructor can still end the process.
        if (WaitForSingleObject(proceso_.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD c = 0;
        GetExitCodeProcess(proceso_.hProcess, &c);
        CloseHandle(proceso_.hProcess);
        CloseHandle(proceso_.hThread);
        // Back to null handles, so the destructor does not close them a second time. A later
        // esperarFin() would have no process to wait for.
        proceso_ = {};
        return static_cast<int>(c);
    }
    // Adds one order per line, its fields parted by tabs, as in "tecla", "122", "0". The file is
    // closed on return, so the order is on disk by then; binary mode keeps the line end a bare \n.
    void ordenar(const std::string& orden) {
        std::ofstream f(ordenes_, std::ios::app | std::ios::binary);
        f << orden << '\n';
    }
    [[nodiscard]] std::vector<std::string> grabado() const { return lineas(registro_); }
    [[nodiscard]] const fs::path& carpeta() const { return carpeta_; }
    // Waits for a recorded line that begins with `inicio`.
    bool esperarGrabado(const std::string& inicio, std::chrono::milliseconds limite = 15s) const {
        // A line that was already there satisfies this at once. To wait for a new one of the same
        // kind, take contar() before the order and wait for it to grow, as the reload tests do.
        return esperar([&] { return !buscar(inicio).empty(); }, limite);
    }
    // The first line that begins with `inicio`, or "" when there is none. Comparing the result
    // with a full line therefore checks the earliest match, not the latest.
    [[nodiscard]] std::string buscar(const std::string& inicio) const {
        for (const auto& l : grabado())
            if (l.rfind(inicio, 0) == 0) return l;
        return "";
    }
    // Counts by prefix, so "tecla 122 manejada=1" also counts lines that go on after it, such as
    // "tecla 122 manejada=1 ventana-cambiada-dentro".
    [[nodiscard]] int contar(const std::string& inicio) const {
        int n = 0;
        for (const auto& l : grabado()) n += l.rfind(inicio, 0) == 0;
        return n;
    }

private:
    static inline int cuenta = 0;
    fs::path carpeta_, registro_, ordenes_;
    std::vector<std::pair<std::string, std::string>> entorno_;
    // All zero while no process is held; the destructor relies on that.
    PROCESS_INFORMATION proceso_{};
};

std::string registroDeVentana() { return leer(carpetaDelUsuario() / L"ventana.log"); }
// The log is shared by successive runs, so a text from an earlier run would match as well. Tests
// that start the program in a loop delete the log first.
bool registroTiene(const std::string& texto, std::chrono::milliseconds limite = 15s) {
    return esperar([&] { return registroDeVentana().find(texto) != std::string::npos; }, limite);
}

// Moves on by one character after each match, so overlapping ones count too: "aa" is found twice
// in "aaa".
int veces(const std::string& texto, const std::string& parte) {
    int n = 0;
    for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
}

// Finds the window by its class in whatever process owns it, so it cannot tell two copies of the
// program apart. SetUp therefore insists that none is open.
HWND laVentana() { return FindWindowW(L"PuntoDeVentaVentana", nullptr); }

// Web addresses that the shell opens go to the recording browser, never to a
// browser of the machine. The window tests have a Wine prefix of their own.
void ponerNavegadorDePrueba() {
    // The registry needs a full path, since the shell does not start the browser from this test's
    // working directory.
    wchar_t completa[MAX_PATH];
    GetFullPathNameW(pdv::aUtf16(PDV_NAVEGADOR_DE_PRUEBA).c_str(), MAX_PATH, completa, nullptr);
    // The shell puts the address in place of %1; the quotes keep it one argument, and so one
    // "abierto" line.
    std::wstring orden = L"\"" + std::wstring(completa) + L"\" \"%1\"";
    for (const wchar_t* clase : {L"http\\shell\\open\\command", L"https\\shell\\open\\command"}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, clase, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), 0);
        // A null value name writes the key's default value, where the shell looks for the command.
        // The size is in bytes and includes the terminator.
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(orden.c_str()),
                       static_cast<DWORD>((orden.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
}

class Ventana : public ::testing::Test {
protected:
    // Each test starts as a user with no log, no remembered server and no browser data. The error
    // code lets a missing file pass.
    void SetUp() override {
        std::error_code e;
        fs::remove(carpetaDelUsuario() / L"ventana.log", e);
        fs::remove(carpetaDelUsuario() / L"cliente.json", e);
        fs::remove_all(carpetaDelUsuario() / L"WebView2", e);
        // Checked before anything starts: a leftover window would be taken for the new program's
        // by laVentana().
        ASSERT_FALSE(laVentana()) << "quedó abierta una ventana de otra prueba";
        ponerNavegadorDePrueba();
        // Empty when no simulator was given; NECESITA_SERVIDOR then skips the tests that load real
        // pages.
        servidor_ = variable("PDV_SIMULADOR");
    }
    // Closes the window as the close box does and returns the exit code.
    int cerrar(Programa& p) {
        // Posting does not wait for the window to handle the message; esperarFin() does the
        // waiting. With no window nothing is posted, and the result is -1 if the program does not
        // end by itself.
        HWND h = laVentana();
        if (h) PostMessageW(h, WM_CLOSE, 0, 0);
        return p.esperarFin();
    }
    std::string servidor_;
};

// ---- Without a runtime ----

// The box of the missing runtime: its text, read while it is shown; the
// test script closes it with the keyboard (xdotool) and notes its caption.
// The message of a message box: its longest child text.
std::string textoDeLaCaja(HWND caja) {
    std::string texto;
    // A lambda without captures is needed to serve as the Windows callback, so the result string
    // travels as the LPARAM. The longest text wins because the other children, such as the button,
    // carry short ones.
    EnumChildWindows(
        caja,
        [](HWND h, LPARAM l) -> BOOL {
            std::string t = textoDe(h);
            auto* r = reinterpret_cast<std::string*>(l);
            if (t.size() > r->size()) *r = t;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texto));
    return texto;
}

std::string leerAviso() {
    HWND caja = nullptr;
    // The result is not needed, as `caja` itself tells whether the box was found. #32770 is the
    // window class that Windows gives its dialogs, message boxes included.
    esperar([&] { return (caja = FindWindowW(L"#32770", L"Falta un componente de Windows")) != nullptr; });
    if (!caja) return "(no apareció)";
    std::string texto = textoDeLaCaja(caja);
    // Reading comes before this wait, since the text is gone once the box closes. If the script
    // does not close it within 20 s, the box is dismissed here so that the program can go on, and
    // the returned text makes the comparison fail with its reason.
    if (!esperar([&] { return !IsWindow(caja); }, 20s)) {
        PostMessageW(caja, WM_COMMAND, IDOK, 0);
        return "(nadie cerró la caja)";
    }
    return texto;
}

// Adds nothing to Ventana: a separate class gives these tests their own suite name, to run or
// filter them as a group.
class SinMotor : public Ventana {};

TEST_F(SinMotor, AvisaConCuatroLineasYSaleConUno) {
    struct Caso {
        const char* nombre;
        bool conDll;
        const char* version;  // PDV_WV2_VERSION
        const char* enRegistro;
    } casos[] = {
        {"sin WebView2Loader.dll", false, "", "No está WebView2: no se pudo cargar "},
        {"el cargador no halla el motor", true, "falla", "No está WebView2: no se encontró el motor de WebView2: "},
        {"el cargador no dice versión", true, "vacia", "No está WebView2: <nil>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::error_code e;
        // SetUp runs once per test, not per case, so each case clears the log itself; otherwise
        // the reason logged by the case before could satisfy this one.
        fs::remove(carpetaDelUsuario() / L"ventana.log", e);
        Programa p(c.conDll, {{"PDV_WV2_VERSION", c.version}});
        p.empezar("--servidor http://127.0.0.1:9");
        std::string texto = leerAviso();
        // The truth for the technician: the installer brings no runtime.
        EXPECT_EQ(texto,
                  "Para abrir el punto de venta hace falta WebView2 de Microsoft y esta computadora no lo tiene. "
                  "El instalador del punto de venta no lo trae.\n\n"
                  "Windows 11 ya lo tiene; Windows 10 LTSC o IoT no lo trae de fábrica.\n\n"
                  "El técnico instala el «WebView2 Runtime» (Evergreen) de Microsoft desde\n"
                  "https://go.microsoft.com/fwlink/p/?LinkId=2124703");
        // By now the box is closed, so the program should end by itself with 1, the code for a
        // window that could not open.
        EXPECT_EQ(p.esperarFin(), 1);
        EXPECT_NE(registroDeVentana().find(c.enRegistro), std::string::npos) << registroDeVentana();
        EXPECT_FALSE(laVentana());
    }
    // The file where the test script notes the captions it saw. It is read after the last case,
    // when the boxes have been closed.
    std::string cajas = leer(fs::path(pdv::aUtf16(variable("PDV_CAJAS"))));
    EXPECT_NE(cajas.find("Falta un componente de Windows\n"), std::string::npos) << cajas;
}

// ---- With the stand-in runtime ----

// In a test body: the test is skipped without the branch-server simulator.
#define NECESITA_SERVIDOR() \
    if (servidor_.empty()) GTEST_SKIP() << "sin el simulador de la sucursal"

class Motor : public Ventana {};

TEST_F(Motor, CreaLaVentanaYPreparaElControl) {
    NECESITA_SERVIDOR();
    for (bool depurar : {false, true}) {
        SCOPED_TRACE(depurar ? "con --depurar" : "sin --depurar");
        std::error_code e;
        fs::remove(carpetaDelUsuario() / L"ventana.log", e);
        Programa p(true);
        p.empezar("--servidor " + servidor_ + (depurar ? " --depurar" : ""));
        ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_)) << ::testing::PrintToString(p.grabado());
        HWND h = laVentana();
        ASSERT_TRUE(h);
        wchar_t clase[64];
        GetClassNameW(h, clase, 64);
        EXPECT_EQ(std::wstring(clase), L"PuntoDeVentaVentana");
        // The title is waited for because it changes during the run: without a server it is plain
        // "Punto de venta", and the branch name joins it later.
        EXPECT_TRUE(esperar([&] { return textoDe(h) == "Punto de venta · Centro"; })) << textoDe(h);
        EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_MAXIMIZE);

        // The record shows backslashes doubled, so the expected path is doubled too: C:\a becomes
        // C:\\a.
        std::string datos;
        for (char ch : pdv::aUtf8((carpetaDelUsuario() / L"WebView2").wstring()))
            datos += ch == '\\' ? "\\\\" : std::string(1, ch);
        // The whole line is compared, so an extra browser argument would fail the test. The
        // debugging port may appear only with --depurar.
        EXPECT_EQ(p.buscar("entorno "), "entorno carpeta=(ninguna) datos=" + datos +
                                            " argumentos=" + (depurar ? "--remote-debugging-port=9222" : "") +
                                            " compatible=86.0.616.0 sta=1");
        EXPECT_EQ(p.buscar("fondo "), "fondo 255,250,250,249");
        // Just the developer tools and the context menus follow --depurar; the other five settings
        // stay at 0 in both runs.
        const char* d = depurar ? "1" : "0";
        for (std::string ajuste :
             {std::string("AreDevToolsEnabled=") + d, std::string("AreDefaultContextMenusEnabled=") + d,
              std::string("IsStatusBarEnabled=0"), std::string("IsBuiltInErrorPageEnabled=0"),
              std::string("IsSwipeNavigationEnabled=0"), std::string("IsPasswordAutosaveEnabled=0"),
              std::string("IsGeneralAutofillEnabled=0")})
            EXPECT_EQ(p.contar("ajuste " + ajuste), 1) << ajuste;
        // The seven settings named above and no others.
        EXPECT_EQ(p.contar("ajuste "), 7);
        EXPECT_EQ(p.buscar("filtro "), "filtro * 1");
        // The injected script carries the program's version where its template had __VERSION__, so
        // the mark must be gone.
        std::string script = p.buscar("script ");
        EXPECT_NE(script.find("0.3.1"), std::string::npos);
        EXPECT_EQ(script.find("__VERSION__"), std::string::npos);
        // The runtime runs it in every frame: it leaves sub-frames before it
        // touches anything (its behaviour there is tested in Chromium).
        auto marco = script.find("if (window !== window.top) return;");
        EXPECT_NE(marco, std::string::npos);
        EXPECT_LT(marco, script.find("var webview"));
        for (const char* m : {"WebMessageReceived", "WebResourceRequested", "NavigationStarting", "NavigationCompleted",
                              "ContentLoading", "ProcessFailed", "NewWindowRequested", "AcceleratorKeyPressed"})
            EXPECT_EQ(p.contar(std::string("manejador ") + m), 1) << m;

        // The first page is one of the program's own, handed over as a
        // string, before the server's; settings, filter and script are in
        // place before it.
        auto g = p.grabado();
        // The position of the first line that begins so, or g.size() when there is none. In the
        // checks of what comes before the page, a missing line thus fails, because g.size() is not
        // less than `html`.
        auto primera = [&](const std::string& inicio) {
            for (std::size_t i = 0; i < g.size(); ++i)
                if (g[i].rfind(inicio, 0) == 0) return i;
            return g.size();
        };
        std::size_t html = primera("html ");
        ASSERT_LT(html, g.size());
        EXPECT_LT(html, primera("navegar "));
        EXPECT_NE(g[html].find("<html"), std::string::npos);
        // The script is in place (its completion came) before the first
        // page, and the keyboard is in the control from the start.
        for (const char* antes : {"ajuste ", "filtro ", "script ", "script-listo", "limites ", "fondo ", "foco "})
            EXPECT_LT(primera(antes), html) << antes;
        EXPECT_EQ(g[primera("foco ")], "foco 0");

        EXPECT_TRUE(registroTiene("Página: " + servidor_));
        // Taken before the window closes, so that the single "cerrar" counted at the end can come
        // only from closing it.
        EXPECT_EQ(p.contar("cerrar"), 0);
        EXPECT_EQ(cerrar(p), 0);
        EXPECT_TRUE(registroTiene("Ventana cerrada."));
        // The controller is closed when the window goes.
        EXPECT_EQ(p.contar("cerrar"), 1);
    }
}

// A 16 x 16 icon of one colour, as an .ico file.
void escribirIcono(const fs::path& ruta) {
    std::string b;
    // Numbers in an .ico file are little-endian: u16(0x1234) adds 0x34 and then 0x12, and u32
    // writes its low half first.
    auto u16 = [&](unsigned v) { b += char(v & 0xFF), b += char(v >> 8); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Size of the image data: a header of 40 bytes, 16 x 16 pixels of 4 bytes (1024) and a mask of
    // 16 rows of 4 bytes (64), 1128 in all.
    const unsigned datos = 40 + 16 * 16 * 4 + 16 * 4;
    u16(0), u16(1), u16(1);                                    // icon file, one image
    b += char(16), b += char(16), b += char(0), b += char(0);  // 16 x 16, no palette
    // The last field is where the image data begins: after the 6 bytes of the file header and the
    // 16 of this single entry, at 22.
    u16(1), u16(32), u32(datos), u32(6 + 16);
    // The bitmap header gives a height of 32 for a 16-pixel icon because the format counts the
    // colour rows and the mask rows together.
    u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(16 * 16 * 4), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 16 * 16; ++i) b += std::string("\x30\x60\x90\xFF", 4);
    // A mask row needs 16 bits, 2 bytes, but bitmap rows are padded to 4, hence 16 * 4.
    b += std::string(16 * 4, '\0');  // AND mask: all shown
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anyone loads it.
    std::ofstream(ruta, std::ios::binary) << b;
}

TEST_F(Motor, IconoDeLaCarpetaDelPrograma) {
    for (bool conIcono : {true, false}) {
        SCOPED_TRACE(conIcono ? "con PuntoDeVenta.ico" : "sin PuntoDeVenta.ico");
        Programa p(true);
        if (conIcono) {
            escribirIcono(p.carpeta() / L"PuntoDeVenta.ico");
            // Shows first that the file is a valid icon, so that a later failure points to the
            // program and not to escribirIcono().
            ASSERT_TRUE(
                LoadImageW(nullptr, (p.carpeta() / L"PuntoDeVenta.ico").c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
        }
        p.empezar("--servidor http://127.0.0.1:9");
        // No server is needed here: the program's own page is enough to know that the window is
        // up.
        ASSERT_TRUE(p.esperarGrabado("html "));
        HWND h = laVentana();
        ASSERT_TRUE(h);
        EXPECT_EQ(p.buscar("icono "), conIcono ? "icono grande=1 chico=1" : "icono grande=0 chico=0");
        EXPECT_EQ(cerrar(p), 0);
    }
}

TEST_F(Motor, SinAjustesNuevosSigueSinEllos) {
    NECESITA_SERVIDOR();
    Programa p(true, {{"PDV_WV2_AJUSTES", "viejos"}});
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // Four of the seven settings of a full runtime; the program must skip the ones this runtime
    // lacks and still load the page.
    EXPECT_EQ(p.contar("ajuste "), 4);
    EXPECT_EQ(p.contar("ajuste IsSwipeNavigationEnabled"), 0);
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, MensajesDeLaPagina) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // Only string messages reach the bridge; the reply runs as a script.
    p.ordenar("mensajejson\t" + servidor_ + "/\t{\"id\":6,\"metodo\":\"abrirFuera\",\"datos\":\"ftp://x\"}");
    // The same request with another id: the JSON message above has 6 and this string has 7, so the
    // reply tells which of them was answered.
    p.ordenar("mensaje\t" + servidor_ + "/\t{\"id\":7,\"metodo\":\"abrirFuera\",\"datos\":\"ftp://x\"}");
    ASSERT_TRUE(p.esperarGrabado("ejecutar "));
    // A reply that should not come cannot be waited for, so a second one gets 300 ms to show up
    // before the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p.contar("ejecutar "), 1);
    EXPECT_EQ(p.buscar("ejecutar "),
              "ejecutar window.__posRespuesta && window.__posRespuesta(7,false,\"solo se abren ligas de internet\")");
    // The event objects the program was handed are all given back.
    p.ordenar("cuentas");
    ASSERT_TRUE(p.esperarGrabado("vivos "));
    EXPECT_EQ(p.buscar("vivos "), "vivos 3");
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, DocumentosDeOtroSitio) {
    NECESITA_SERVIDOR();
    for (bool depurar : {false, true}) {
        SCOPED_TRACE(depurar ? "con --depurar" : "sin --depurar");
        std::error_code e;
        fs::remove(carpetaDelUsuario() / L"ventana.log", e);
        Programa p(true);
        p.empezar("--servidor " + servidor_ + (depurar ? " --depurar" : ""));
        ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));

        p.ordenar("navegar\t" + servidor_ + "/ventas");
        p.ordenar("navegar\thttps://otro.example/pago");
        // A payment form in a frame of the page loads there.
        p.ordenar("marco\thttps://pagos.example/widget");
        // The frame's order was given last, so once its outcome is recorded the two navigations
        // before it are expected to be there too. The prefix fits any outcome; the exact one is
        // checked below.
        ASSERT_TRUE(p.esperarGrabado("marco-"));
        EXPECT_EQ(p.buscar("cargado " + servidor_ + "/ventas"), "cargado " + servidor_ + "/ventas");
        EXPECT_EQ(p.buscar("bloqueado "), "bloqueado https://otro.example/pago");
        // The refused load is no page: the log names only the two loaded.
        EXPECT_TRUE(registroTiene("Página: " + servidor_ + "/ventas"));
        // Two pages: the server's first one and /ventas.
        EXPECT_EQ(veces(registroDeVentana(), "Página: "), 2) << registroDeVentana();
        // A browser that gets a 204 answer stays on the page it has, so the sale on screen is not
        // lost when a foreign address is refused.
        EXPECT_EQ(p.buscar("creada "), "creada 204 No Content contenido=0 cabeceras=");
        EXPECT_EQ(p.contar("respuesta 204 No Content"), 1);
        EXPECT_EQ(p.buscar("marco-"), "marco-cargado https://pagos.example/widget");
        // With --depurar the log only says what would be opened. Without it the address must
        // really reach the recording browser.
        if (depurar) {
            EXPECT_TRUE(registroTiene("Se abriría en el navegador: https://otro.example/pago"));
        } else {
            EXPECT_TRUE(registroTiene("Se abre en el navegador: https://otro.example/pago"));
            EXPECT_TRUE(p.esperarGrabado("abierto "));
            EXPECT_EQ(p.buscar("abierto "), "abierto https://otro.example/pago");
        }
        EXPECT_EQ(registroDeVentana().find("No se pudo abrir"), std::string::npos);
        EXPECT_EQ(registroDeVentana().find("pagos.example"), std::string::npos);
        EXPECT_EQ(cerrar(p), 0);
    }
}

TEST_F(Motor, ProcesoCaidoRecargaElServidor) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // The first load already left such lines, so the reload is recognised by the count going up by
    // exactly one.
    int antes = p.contar("navegar " + servidor_);
    p.ordenar("falla");
    EXPECT_TRUE(registroTiene("La página dejó de responder: se vuelve a cargar."));
    EXPECT_TRUE(esperar([&] { return p.contar("navegar " + servidor_) == antes + 1; }));
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, F11PantallaCompletaYVuelta) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    HWND h = laVentana();
    ASSERT_TRUE(h);
    // Kept from before the first F11: the full-screen style is derived from it, and the second F11
    // must bring it back whole.
    LONG_PTR estilo = GetWindowLongPtrW(h, GWL_STYLE);
    ASSERT_TRUE(estilo & WS_CAPTION);

    // Other keys and auto-repeats go on to the page. F11 is answered before
    // the window changes (the toggle comes after the answer).
    p.ordenar("tecla\t65\t0");
    // Key 122 is F11. The last field marks an auto-repeat: with 1 the press must not be handled,
    // with 0 it is, so holding the key down does not flip the window back and forth.
    p.ordenar("tecla\t122\t1");
    p.ordenar("tecla\t122\t0");
    ASSERT_TRUE(esperar([&] { return p.contar("tecla ") == 3; }));
    auto g = p.grabado();
    std::vector<std::string> teclas;
    for (const auto& l : g)
        if (l.rfind("tecla ", 0) == 0) teclas.push_back(l);
    EXPECT_EQ(teclas,
              (std::vector<std::string>{"tecla 65 manejada=0", "tecla 122 manejada=0", "tecla 122 manejada=1"}));

    // The toggle runs after the answer, on the window's thread: its style
    // changes first, its place right after. Under Wine the window manager
    // may take back the maximized mark once the window covers the monitor:
    // that bit is its own, not the program's.
    auto sinMaximo = [](LONG_PTR e) { return e & ~static_cast<LONG_PTR>(WS_MAXIMIZE); };
    EXPECT_TRUE(esperar([&] {
        // The mask clears the bits 0x00CF0000, which are WS_OVERLAPPEDWINDOW: caption, sizing
        // border, system menu and both size boxes. The other bits, save the maximized mark, must
        // stay as they were.
        return sinMaximo(GetWindowLongPtrW(h, GWL_STYLE)) == sinMaximo(estilo & static_cast<LONG_PTR>(0xFF30FFFF));
    })) << std::hex
        << GetWindowLongPtrW(h, GWL_STYLE) << " " << estilo;
    MONITORINFO m{};
    m.cbSize = sizeof(m);
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &m);
    RECT r{};
    // `r` keeps the last rectangle read, so if the wait runs out the four checks below show which
    // edge is off.
    EXPECT_TRUE(esperar([&] {
        GetWindowRect(h, &r);
        return EqualRect(&r, &m.rcMonitor) != 0;
    }));
    EXPECT_EQ(r.left, m.rcMonitor.left);
    EXPECT_EQ(r.top, m.rcMonitor.top);
    EXPECT_EQ(r.right, m.rcMonitor.right);
    EXPECT_EQ(r.bottom, m.rcMonitor.bottom);

    p.ordenar("tecla\t122\t0");
    // Here the full style is compared, the maximized mark included, since the window must return
    // to exactly what it was.
    EXPECT_TRUE(esperar([&] { return GetWindowLongPtrW(h, GWL_STYLE) == estilo; }))
        << std::hex << GetWindowLongPtrW(h, GWL_STYLE) << " " << estilo;
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_MAXIMIZE);
    // By prefix this counts both handled presses, whatever follows. The next check then demands
    // that neither line has the suffix for a window that changed before the key was answered.
    EXPECT_EQ(p.contar("tecla 122 manejada=1"), 2);
    EXPECT_EQ(p.contar("tecla 122 manejada=1 ventana-cambiada-dentro"), 0);
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, VentanaNuevaNuncaAbreOtra) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // A link with target=_blank to the server, one to another site, and
    // window.open() with no address.
    p.ordenar("ventana\t" + servidor_ + "/caja");
    p.ordenar("ventana\thttps://otro.example/ayuda");
    p.ordenar("ventana\tabout:blank");
    // One "ventana-" outcome for each of the three requests; after that, the absence of a second
    // window means something.
    ASSERT_TRUE(esperar([&] { return p.contar("ventana-") == 3; })) << ::testing::PrintToString(p.grabado());
    EXPECT_EQ(p.contar("segunda-ventana"), 0);
    EXPECT_TRUE(p.esperarGrabado("cargado " + servidor_ + "/caja"));
    EXPECT_TRUE(p.esperarGrabado("abierto https://otro.example/ayuda"));
    EXPECT_TRUE(registroTiene("Se abre en el navegador: https://otro.example/ayuda"));
    // The foreign address goes to the user's browser and about:blank goes nowhere; neither may be
    // loaded in place of the page.
    EXPECT_EQ(p.contar("navegar https://otro.example"), 0);
    EXPECT_EQ(p.contar("navegar about:"), 0);
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, OtroEsquemaNoDejaLaPagina) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    for (const char* uri : {"mailto:caja@sucursal.example", "tel:5550100", "raro:algo"}) {
        SCOPED_TRACE(uri);
        p.ordenar(std::string("navegar\t") + uri);
        // Waiting for each cancellation before the next order also makes the zero counts below
        // meaningful, as all three addresses have been dealt with by then.
        EXPECT_TRUE(p.esperarGrabado(std::string("cancelado ") + uri));
    }
    EXPECT_EQ(p.contar("externo "), 0);
    EXPECT_EQ(p.contar("abierto "), 0);
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, CargaFallidaVuelveAConectar) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // An HTTP error page that the server sends is a page like any other.
    p.ordenar("errorhttp\t" + servidor_ + "/no-existe");
    EXPECT_TRUE(registroTiene("Página: " + servidor_ + "/no-existe"));
    // Both kinds of line exist from the start, so the new connection is recognised by its counts
    // growing past these.
    int paginas = p.contar("html ");
    int cargas = p.contar("navegar " + servidor_);
    // The server went away: the window connects again and comes back.
    p.ordenar("fallacarga\t" + servidor_ + "/ventas\t12");
    EXPECT_TRUE(registroTiene("No se pudo cargar " + servidor_ + "/ventas: el servidor no acepta la conexión"));
    // First the program's own page comes back while it connects, then the server's is loaded. The
    // checks ask for more, not for one more, so repeated attempts are allowed.
    EXPECT_TRUE(esperar([&] { return p.contar("html ") > paginas; }));
    EXPECT_TRUE(esperar([&] { return p.contar("navegar " + servidor_) > cargas; }));
    // A failed load must not be logged as a page, and the HTTP error page above must not be logged
    // as a failed load.
    EXPECT_EQ(registroDeVentana().find("Página: " + servidor_ + "/ventas"), std::string::npos);
    EXPECT_EQ(registroDeVentana().find("No se pudo cargar " + servidor_ + "/no-existe"), std::string::npos);
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Motor, TeclasDeRecarga) {
    NECESITA_SERVIDOR();
    Programa p(true);
    p.empezar("--servidor " + servidor_);
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    // F5 and Ctrl+R are the window's; R alone is the page's.
    p.ordenar("tecla\t116\t0");
    // Key 82 is R. The fourth field holds the modifier, and the order after this one sends the
    // same key without it.
    p.ordenar("tecla\t82\t0\tctrl");
    p.ordenar("tecla\t82\t0");
    ASSERT_TRUE(esperar([&] { return p.contar("tecla ") == 3; }));
    std::vector<std::string> teclas;
    for (const auto& l : p.grabado())
        if (l.rfind("tecla ", 0) == 0) teclas.push_back(l);
    EXPECT_EQ(teclas, (std::vector<std::string>{"tecla 116 manejada=1", "tecla 82 manejada=1", "tecla 82 manejada=0"}));
    EXPECT_EQ(p.contar("segunda-ventana"), 0);
    EXPECT_EQ(cerrar(p), 0);
}

// ---- The control does not start ----

class Arranque : public Ventana {};

TEST_F(Arranque, ElMotorNoArrancaAvisaYSaleConUno) {
    for (const char* modo : {"falla", "tarde"}) {
        SCOPED_TRACE(modo);
        std::error_code e;
        fs::remove(carpetaDelUsuario() / L"ventana.log", e);
        Programa p(true, {{"PDV_WV2_ENTORNO", modo}});
        p.empezar("--servidor http://127.0.0.1:9");
        HWND caja = nullptr;
        // The program's main window can bear this same title, so the dialog class is what picks
        // out the message box.
        ASSERT_TRUE(esperar([&] { return (caja = FindWindowW(L"#32770", L"Punto de venta")) != nullptr; }));
        std::string texto = textoDeLaCaja(caja);
        EXPECT_EQ(texto, "No se pudo abrir la ventana: no se pudo arrancar el motor de la página (WebView2)");
        // This box is closed by the test itself, not by the script, and only after its text has
        // been read.
        PostMessageW(caja, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(p.esperarFin(), 1);
        // Read after the program has ended, so the log is complete and needs no waiting.
        std::string registro = registroDeVentana();
        EXPECT_NE(registro.find("WebView2 no arrancó: "), std::string::npos) << registro;
        EXPECT_NE(registro.find("No se pudo abrir la ventana: no se pudo arrancar el motor de la página (WebView2)"),
                  std::string::npos)
            << registro;
        EXPECT_EQ(p.contar("html "), 0);
    }
}

TEST_F(Arranque, CerrarMientrasArrancaTerminaBien) {
    Programa p(true, {{"PDV_WV2_ENTORNO", "nunca"}});
    p.empezar("--servidor http://127.0.0.1:9");
    // The runtime has been asked for its environment by now and, in this mode, is not going to
    // answer: the window is closed in the middle of the start.
    ASSERT_TRUE(p.esperarGrabado("entorno "));
    ASSERT_TRUE(esperar([] { return laVentana() != nullptr; }));
    EXPECT_EQ(cerrar(p), 0);
    EXPECT_TRUE(registroTiene("Ventana cerrada."));
}

// ---- One window per user ----

class Instancia : public Ventana {};

TEST_F(Instancia, LaSegundaTraeLaPrimeraYSale) {
    NECESITA_SERVIDOR();
    Programa primera(true);
    primera.empezar("--servidor " + servidor_);
    ASSERT_TRUE(primera.esperarGrabado("cargado " + servidor_));
    HWND h = laVentana();
    ASSERT_TRUE(h);
    // Minimized so that the effect of the second start can be seen: the window must come back by
    // itself.
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(esperar([&] { return IsIconic(h) != 0; }));
    std::string cliente = leer(carpetaDelUsuario() / L"cliente.json");
    // The first window already took the keyboard at its start, so only a higher count shows that
    // it did so again.
    int focos = primera.contar("foco ");

    Programa segunda(true);
    // Another address on purpose: if the second program saved its arguments before noticing the
    // first, cliente.json would differ from the copy taken above.
    segunda.empezar("--servidor http://10.9.9.9:8080");
    EXPECT_EQ(segunda.esperarFin(), 0);
    EXPECT_TRUE(esperar([&] { return IsIconic(h) == 0; }));
    // Activated again, the window hands the keyboard to the page.
    EXPECT_TRUE(esperar([&] { return primera.contar("foco ") > focos; }));
    EXPECT_EQ(primera.buscar("foco "), "foco 0");
    EXPECT_EQ(leer(carpetaDelUsuario() / L"cliente.json"), cliente);
    // The second copy must end before it touches the runtime, so its own record has no lines.
    EXPECT_TRUE(segunda.grabado().empty());
    EXPECT_EQ(cerrar(primera), 0);
}

TEST_F(Instancia, MutexSinVentanaSaleSinNada) {
    // The test plays a first instance that has no window yet. That the named mutex exists is
    // enough, so it need not be owned, and it must stay open until the program has ended.
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\PuntoDeVenta.Ventana");
    ASSERT_TRUE(m);
    Programa p(true);
    p.empezar("--servidor http://127.0.0.1:9");
    EXPECT_EQ(p.esperarFin(), 0);
    CloseHandle(m);
    EXPECT_FALSE(laVentana());
    EXPECT_TRUE(p.grabado().empty());
    // SetUp removed this file, so if it exists the program saved its server although it was not
    // the first instance.
    EXPECT_FALSE(fs::exists(carpetaDelUsuario() / L"cliente.json"));
}

// ---- The connection flow against the branch server ----

class Conexion : public Ventana {};

TEST_F(Conexion, RecuerdaElServidorYPoneElTitulo) {
    NECESITA_SERVIDOR();
    Programa p(true);
    // The address is given with a slash at its end; it must still be remembered, logged and loaded
    // as the same server.
    p.empezar("--servidor " + servidor_ + "/");
    ASSERT_TRUE(p.esperarGrabado("cargado " + servidor_));
    EXPECT_NE(leer(carpetaDelUsuario() / L"cliente.json").find(servidor_), std::string::npos);
    EXPECT_TRUE(esperar([&] { return textoDe(laVentana()) == "Punto de venta · Centro"; }));
    EXPECT_TRUE(registroTiene("Abriendo (versión 0.3.1). Servidor: " + servidor_));
    EXPECT_EQ(cerrar(p), 0);
}

TEST_F(Conexion, ServidorCaidoSeRecuerdaIgual) {
    Programa p(true);
    p.empezar("--servidor http://127.0.0.1:9");
    ASSERT_TRUE(p.esperarGrabado("html "));
    // The address is stored although no connection was made, so a server that is down at the first
    // start need not be typed in again.
    EXPECT_NE(leer(carpetaDelUsuario() / L"cliente.json").find("http://127.0.0.1:9"), std::string::npos);
    EXPECT_TRUE(registroTiene("http://127.0.0.1:9: "));
    // Nothing is loaded from a server that does not answer: the window stays on the program's own
    // page, and its title has no branch name.
    EXPECT_EQ(p.contar("navegar "), 0);
    EXPECT_EQ(textoDe(laVentana()), "Punto de venta");
    EXPECT_EQ(cerrar(p), 0);
}

}  // namespace
