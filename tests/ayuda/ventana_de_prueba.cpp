#include "ventana_de_prueba.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "servicio/http_servidor.h"

namespace prueba {

namespace asio = boost::asio;
using asio::ip::udp;

pdv::EntornoDeVentana entornoDePrueba(const CarpetaTemporal& carpeta, std::shared_ptr<AnfitrionDePrueba> anfitrion,
                                      std::shared_ptr<std::vector<int>> salidas) {
    pdv::EntornoDeVentana e;
    e.anfitrion = std::move(anfitrion);
    e.reclamarInstancia = [](std::function<void()>) { return true; };
    e.carpetaDelUsuario = carpeta / "usuario";
    e.rutaClienteDelPrograma = carpeta / "cliente-del-programa.json";
    e.destinosDeBusqueda = [] { return std::vector<std::string>{}; };
    e.esperaDeBusqueda = std::chrono::milliseconds(300);
    e.limiteDeSalud = std::chrono::seconds(3);
    e.salir = [salidas](int codigo) { salidas->push_back(codigo); };
    e.delProceso = false;
    return e;
}

VentanaDePrueba::VentanaDePrueba(pdv::Config cfg, bool depurar)
    : anfitrion_(std::make_shared<AnfitrionDePrueba>()), salidas_(std::make_shared<std::vector<int>>()) {
    entorno = entornoDePrueba(carpeta, anfitrion_, salidas_);
    v_ = std::make_shared<pdv::ventana>(std::move(cfg), depurar, pdv::abrirRegistro(entorno.carpetaDelUsuario),
                                        anfitrion_, entorno);
    pdv::OpcionesDelAnfitrion o;
    o.carpetaDelUsuario = entorno.carpetaDelUsuario;
    if (pdv::Error e = anfitrion_->crear(o, *v_)) throw std::runtime_error(e.texto());
}

VentanaDePrueba::~VentanaDePrueba() {
    anfitrion_->cerrar();
    std::weak_ptr<pdv::ventana> w = v_;
    v_.reset();
    // Tasks (a health check, a search) hold the window until they end.
    for (int i = 0; i < 400 && !w.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string registroEn(const std::string& carpetaDelUsuario) {
    std::ifstream f(carpetaDelUsuario + "/ventana.log", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool esperarEnArchivo(const std::string& ruta, const std::string& parte, std::chrono::milliseconds limite) {
    auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
        std::ifstream f(ruta, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        if (s.str().find(parte) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string VentanaDePrueba::registro() const { return registroEn(carpetaDelUsuario()); }

bool VentanaDePrueba::esperarRegistro(const std::string& parte, std::chrono::milliseconds limite) const {
    return esperarEnArchivo(carpetaDelUsuario() + "/ventana.log", parte, limite);
}

SaludDePrueba::SaludDePrueba(int estado, std::string cuerpo) : estado_(estado), cuerpo_(std::move(cuerpo)) {
    auto s = pdv::ServidorHttp::escuchar("127.0.0.1", 0, [this](pdv::Peticion& p, pdv::Respuesta& r) {
        if (p.ruta() != "/salud") {
            r.cuerpo = "<!doctype html><p>Punto de venta</p>";
            return;
        }
        std::lock_guard l(mu_);
        ++consultas_;
        r.estado = estado_;
        r.cuerpo = cuerpo_;
    });
    if (!s) throw std::runtime_error(s.error().texto());
    s_ = std::move(*s);
    hilo_ = std::thread([this] { s_->atender(); });
}

SaludDePrueba::~SaludDePrueba() {
    s_->detener();
    hilo_.join();
}

void SaludDePrueba::responder(int estado, std::string cuerpo) {
    std::lock_guard l(mu_);
    estado_ = estado;
    cuerpo_ = std::move(cuerpo);
}

int SaludDePrueba::consultas() {
    std::lock_guard l(mu_);
    return consultas_;
}

int SaludDePrueba::puerto() const { return s_->puerto(); }
std::string SaludDePrueba::direccion() const { return "http://127.0.0.1:" + std::to_string(puerto()); }

struct ContestadorDePrueba::Estado {
    asio::io_context io;
    udp::socket s{io};
    std::vector<int> puertos;
    std::array<char, 512> buf{};
    udp::endpoint remitente;
    std::thread hilo;

    void recibir() {
        s.async_receive_from(asio::buffer(buf), remitente, [this](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            for (int p : puertos) {
                std::string r = R"({"programa":"punto-de-venta","puerto":)" + std::to_string(p) + "}";
                boost::system::error_code e2;
                s.send_to(asio::buffer(r), remitente, 0, e2);
            }
            recibir();
        });
    }
};

ContestadorDePrueba::ContestadorDePrueba(std::vector<int> puertosWeb) : e_(std::make_unique<Estado>()) {
    e_->puertos = std::move(puertosWeb);
    e_->s.open(udp::v4());
    e_->s.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    puerto_ = e_->s.local_endpoint().port();
    e_->recibir();
    e_->hilo = std::thread([this] { e_->io.run(); });
}

ContestadorDePrueba::~ContestadorDePrueba() {
    e_->io.stop();
    e_->hilo.join();
}

}  // namespace prueba
