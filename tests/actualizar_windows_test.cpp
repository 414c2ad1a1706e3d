// The start of the installer on Windows (run under Wine in the cross build):
// detached, with "/S" only, its path quoted, and once more without breaking
// away when the job it runs in forbids that.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <thread>

#include "actualizacion/actualizar.h"
#include "ayuda.h"
#include "plataforma/archivos.h"
#include "procesos.h"

using namespace pdv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Copies the test installer into `carpeta` under the installer's name.
std::string ponerInstalador(const std::string& carpeta) {
    fs::create_directories(ruta(carpeta));
    std::string destino = unir(carpeta, "InstalarPuntoDeVenta-0.4.0.exe");
    fs::copy_file(prueba::rutaNativa(PDV_INSTALADOR_DE_PRUEBA), ruta(destino), fs::copy_options::overwrite_existing);
    return destino;
}

std::string esperarRegistro(const std::string& carpeta) {
    auto r = unir(carpeta, "instalador-argumentos.log");
    for (auto fin = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < fin;
         std::this_thread::sleep_for(100ms))
        if (fs::exists(ruta(r))) return prueba::leer(r);
    return {};
}

}  // namespace

TEST(ActualizarWindows, ArrancaConBarraSAunqueLaRutaTengaEspacios) {
    prueba::CarpetaTemporal t;
    // A folder with a space, and a program that the unquoted path would name first.
    const std::string carpeta = unir(t.ruta(), "Punto de venta");
    std::string instalador = ponerInstalador(carpeta);
    fs::copy_file(prueba::rutaNativa(PDV_INSTALADOR_DE_PRUEBA), ruta(unir(t.ruta(), "Punto.exe")));
    auto inicio = std::chrono::steady_clock::now();
    Error e = correrInstalador(instalador);
    ASSERT_FALSE(e) << e.texto();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s) << "the run must not wait for the installer";
    EXPECT_EQ(esperarRegistro(carpeta), "argumento=/S\nentrada=nulo\nsalida=nulo\nerror=nulo\n");
    EXPECT_FALSE(fs::exists(ruta(unir(t.ruta(), "instalador-argumentos.log"))));
}

TEST(ActualizarWindows, DentroDeUnTrabajoQueNoDejaSalirSeArrancaSinSalir) {
    // This process joins a job that forbids breaking away: the first start
    // is refused, the second one without CREATE_BREAKAWAY_FROM_JOB works.
    HANDLE trabajo = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(trabajo, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    ASSERT_TRUE(SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &limites, sizeof limites));
    ASSERT_TRUE(AssignProcessToJobObject(trabajo, GetCurrentProcess())) << GetLastError();

    // The refusal that the retry is for, seen directly.
    prueba::CarpetaTemporal t;
    std::string instalador = ponerInstalador(t.ruta());
    std::wstring linea = L"\"" + ruta(instalador).wstring() + L"\" /S";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL salio = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE,
                                DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                                nullptr, &si, &pi);
    if (salio) {
        TerminateProcess(pi.hProcess, 0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        GTEST_SKIP() << "este sistema deja salir del trabajo aunque el trabajo no lo permita";
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    Error e = correrInstalador(instalador);
    ASSERT_FALSE(e) << e.texto();
    EXPECT_EQ(esperarRegistro(t.ruta()), "argumento=/S\nentrada=nulo\nsalida=nulo\nerror=nulo\n");
    CloseHandle(trabajo);
}

TEST(ActualizarWindows, FallasYReemplazo) {
    prueba::CarpetaTemporal t;
    Error e = correrInstalador(unir(t.ruta(), "InstalarPuntoDeVenta-no-existe.exe"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.texto().rfind("no se pudo arrancar " + unir(t.ruta(), "InstalarPuntoDeVenta-no-existe.exe") + ": ", 0), 0u)
        << e.texto();

    // The partial file replaces an installer of the same name.
    prueba::escribir(unir(t.ruta(), "a.parcial"), "nuevo");
    prueba::escribir(unir(t.ruta(), "a.exe"), "viejo");
    ASSERT_FALSE(reemplazarArchivo(unir(t.ruta(), "a.parcial"), unir(t.ruta(), "a.exe")));
    EXPECT_EQ(prueba::archivosEn(t.ruta()), std::vector<std::string>{"a.exe"});
    EXPECT_EQ(prueba::leer(unir(t.ruta(), "a.exe")), "nuevo");
    EXPECT_EQ(fs::path(carpetaDeActualizaciones()).filename(), "actualizaciones");
}
