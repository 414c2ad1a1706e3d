// The Windows build's update run over HTTPS, under Wine: WinHTTP refuses a
// channel whose authority the system does not trust, and accepts it once the
// authority is in the machine's Root store. The channel comes from the
// fixture of tests/ayuda/canal_https.sh; the authority is taken out of the
// store again on every way out.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <thread>

#include "ayuda.h"
#include "procesos.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string carpeta = prueba::rutaNativa(PDV_HTTPS_PRUEBA);

// The test authority in LocalMachine\Root while the object lives.
class AutoridadEnRoot {
public:
    explicit AutoridadEnRoot(const std::string& pem) {
        DWORD largo = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &largo, nullptr, nullptr)) return;
        std::vector<BYTE> der(largo);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &largo, nullptr, nullptr)) return;
        // The registry part of the store: what is added there is seen by the
        // other processes too (Wine keeps the rest of Root in memory).
        almacen_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (!almacen_) return;
        CertAddEncodedCertificateToStore(almacen_, X509_ASN_ENCODING, der.data(), largo,
                                         CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
        // Written to the registry now, not when the store is closed.
        CertControlStore(almacen_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    ~AutoridadEnRoot() {
        if (cert_) CertDeleteCertificateFromStore(cert_);  // frees the context too
        if (almacen_) {
            CertControlStore(almacen_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            CertCloseStore(almacen_, 0);
        }
    }
    [[nodiscard]] bool puesta() const { return cert_ != nullptr; }

private:
    HCERTSTORE almacen_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
};

struct Caja {
    prueba::CarpetaTemporal t;
    std::string programa = t / "puntodeventa.exe";
    Caja() { fs::copy_file(prueba::rutaNativa(PDV_PUNTODEVENTA_PRUEBA), programa); }
    prueba::Salida actualizar(const std::string& canal, bool soloRevisar) const {
        std::vector<std::string> a{programa, "--actualizar", "--canal", canal};
        if (soloRevisar) a.push_back("--solo-revisar");
        return prueba::correrPrograma(a);
    }
};

}  // namespace

TEST(ActualizarHttpsWindows, RaizDeConfianzaDelSistema) {
    std::string puerto = prueba::leer(carpeta + "\\puerto");
    while (!puerto.empty() && (puerto.back() == '\n' || puerto.back() == '\r')) puerto.pop_back();
    ASSERT_FALSE(puerto.empty()) << "falta el canal HTTPS de la preparación";
    const std::string canal = "https://localhost:" + puerto;

    Caja caja;
    auto s = caja.actualizar(canal, true);
    EXPECT_EQ(s.codigo, 1);
    const std::string prefijo =
        "No se pudo actualizar el programa de la caja: no se pudo preguntar por versiones nuevas: pedido a " + canal +
        "/version.json: ";
    EXPECT_EQ(s.salida.substr(0, prefijo.size()), prefijo) << s.salida;

    AutoridadEnRoot autoridad(prueba::leer(carpeta + "\\ca.crt"));
    ASSERT_TRUE(autoridad.puesta()) << GetLastError();
    s = caja.actualizar(canal, true);
    EXPECT_EQ(s.codigo, 0) << s.salida;
    EXPECT_EQ(s.salida, "Hay una versión nueva del programa de la caja: 0.4.0 (aquí está la 0.3.1).\n");
    s = caja.actualizar(canal, false);
    EXPECT_EQ(s.codigo, 0) << s.salida;
    EXPECT_EQ(s.salida, "Instalando la versión 0.4.0 del programa de la caja (antes 0.3.1).\n");
    std::string registro;
    for (auto fin = std::chrono::steady_clock::now() + 30s; registro.empty() && std::chrono::steady_clock::now() < fin;
         std::this_thread::sleep_for(100ms))
        registro = prueba::leer(caja.t / "actualizaciones\\instalador-argumentos.log");
    EXPECT_EQ(registro.substr(0, 13), "argumento=/S\n")
        << ::testing::PrintToString(prueba::archivosEn(caja.t / "actualizaciones"));
}
