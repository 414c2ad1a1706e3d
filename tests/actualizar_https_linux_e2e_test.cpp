// The update run over HTTPS: a channel whose certificate nobody vouches for
// is refused; once the system trusts its authority, the same channel works.
// The test makes its own authority and a "localhost" certificate with
// openssl, serves the channel with `openssl s_server -WWW` on loopback, and
// adds the authority to the system's trusted roots only while it needs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <thread>

#include "ayuda.h"
#include "canal_de_prueba.h"
#include "procesos.h"
#include "servicio/servidor.h"
#include "servidor_crudo.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string archivo = "InstalarPuntoDeVenta-0.4.0.exe";

void openssl(const std::vector<std::string>& argumentos) {
    std::vector<std::string> a{"openssl"};
    a.insert(a.end(), argumentos.begin(), argumentos.end());
    auto s = prueba::correrPrograma(a);
    ASSERT_EQ(s.codigo, 0) << s.error;
}

// An authority and a certificate for "localhost" signed by it.
void hacerCertificados(const prueba::CarpetaTemporal& t) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             t / "ca.key", "-out", t / "ca.crt", "-days", "2", "-subj",
             "/CN=Autoridad de prueba del punto de venta " + std::to_string(::getpid()), "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", t / "srv.key",
             "-out", t / "srv.csr", "-subj", "/CN=localhost"});
    prueba::escribir(t / "ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", t / "srv.csr", "-CA", t / "ca.crt", "-CAkey", t / "ca.key", "-CAcreateserial",
             "-out", t / "srv.crt", "-days", "2", "-extfile", t / "ext"});
}

// `openssl s_server -WWW` serving a folder on 127.0.0.1, stopped by its id.
class ServidorTls {
public:
    ServidorTls(const std::string& carpeta, const std::string& cert, const std::string& clave)
        : puerto_(prueba::puertoLibre()) {
        std::string acepta = "127.0.0.1:" + std::to_string(puerto_);
        std::vector<std::string> a{"openssl", "s_server", "-accept", acepta, "-cert", cert, "-key", clave, "-WWW", "-quiet"};
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(carpeta.c_str()) != 0) ::_exit(126);
            int nulo = ::open("/dev/null", O_RDWR);
            ::dup2(nulo, 0);
            ::dup2(nulo, 1);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        // Ready once it accepts connections.
        for (auto fin = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < fin;
             std::this_thread::sleep_for(50ms)) {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(puerto_)}, ec);
            if (!ec) return;
        }
    }
    ~ServidorTls() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] std::string base() const { return "https://localhost:" + std::to_string(puerto_); }

private:
    int puerto_;
    pid_t pid_ = -1;
};

// The test authority in the system's bundle of trusted roots (the file that
// libcurl reads), removed again on every way out. The bundle is replaced
// whole each time, so readers never see half of it; a lock keeps two such
// tests apart, and a block left by a test that died is dropped first.
class AutoridadDelSistema {
public:
    static constexpr const char* paquete = "/etc/ssl/certs/ca-certificates.crt";
    static constexpr const char* marca = "# pdv-prueba\n";

    explicit AutoridadDelSistema(const std::string& crt) {
        candado_ = ::open("/tmp/pdv-ca-certificates.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(candado_, LOCK_EX);
        original_ = sinBloquesDePrueba(prueba::leer(paquete));
        std::string con = original_;
        if (!con.empty() && con.back() != '\n') con += '\n';
        puesta_ = !original_.empty() && reemplazar(con + marca + prueba::leer(crt));
    }
    ~AutoridadDelSistema() {
        if (!original_.empty()) reemplazar(original_);
        ::flock(candado_, LOCK_UN);
        ::close(candado_);
    }
    [[nodiscard]] bool puesta() const { return puesta_; }

private:
    static std::string sinBloquesDePrueba(std::string s) {
        for (auto p = s.find(marca); p != std::string::npos; p = s.find(marca)) {
            auto fin = s.find("-----END CERTIFICATE-----\n", p);
            s.erase(p, fin == std::string::npos ? std::string::npos : fin + 26 - p);
        }
        return s;
    }
    static bool reemplazar(const std::string& contenido) {
        std::string temporal = std::string(paquete) + ".pdv-prueba";
        prueba::escribir(temporal, contenido);
        ::chmod(temporal.c_str(), 0644);
        return ::rename(temporal.c_str(), paquete) == 0;
    }
    std::string original_;
    int candado_ = -1;
    bool puesta_ = false;
};

struct Caja {
    prueba::CarpetaTemporal carpeta;
    std::string programa;
    Caja() {
        programa = carpeta / "puntodeventa-prueba";
        fs::copy_file(PDV_PUNTODEVENTA_PRUEBA, programa);
    }
    prueba::Salida actualizar(const std::string& canal, bool soloRevisar) const {
        std::vector<std::string> a{programa, "--actualizar", "--canal", canal};
        if (soloRevisar) a.push_back("--solo-revisar");
        return prueba::correrPrograma(a);
    }
};

}  // namespace

TEST(ActualizarHttps, CertificadoSinConfianzaYConConfianzaDelSistema) {
    prueba::CarpetaTemporal t;
    hacerCertificados(t);
    if (HasFatalFailure()) return;
    auto privada = pdv::deBase64(prueba::leer(PDV_CLAVES_DE_PRUEBA "/clave-privada").substr(0, 88));
    ASSERT_TRUE(privada);
    prueba::CanalDePrueba canal;  // only its folder is used here
    const std::string instalador = prueba::leer(PDV_INSTALADOR_DE_PRUEBA);
    canal.publicar(*privada, archivo, instalador, "0.4.0");
    ServidorTls servidor(canal.carpeta(), t / "srv.crt", t / "srv.key");

    Caja caja;
    auto s = caja.actualizar(servidor.base(), true);
    EXPECT_EQ(s.codigo, 1);
    const std::string prefijo =
        "No se pudo actualizar el programa de la caja: no se pudo preguntar por versiones nuevas: pedido a " +
        servidor.base() + "/version.json: ";
    EXPECT_EQ(s.salida.substr(0, prefijo.size()), prefijo) << s.salida;
    EXPECT_NE(s.salida.find("certificado"), std::string::npos) << s.salida;

    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para poner la autoridad de prueba en el sistema";
    AutoridadDelSistema autoridad(t / "ca.crt");
    ASSERT_TRUE(autoridad.puesta());
    s = caja.actualizar(servidor.base(), true);
    EXPECT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(s.salida, "Hay una versión nueva del programa de la caja: 0.4.0 (aquí está la 0.3.1).\n");
    s = caja.actualizar(servidor.base(), false);
    EXPECT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(s.salida, "Instalando la versión 0.4.0 del programa de la caja (antes 0.3.1).\n");
    EXPECT_EQ(prueba::leer(caja.carpeta / ("actualizaciones/" + archivo)), instalador);
}
