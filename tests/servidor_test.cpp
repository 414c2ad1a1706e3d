// The print service's handler without sockets: the Host check and which
// replies are given at once or later.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "impresion/config.h"
#include "servicio/servidor.h"

using namespace pdv;
using namespace std::chrono_literals;

namespace {

class PeticionDePrueba : public Peticion {
public:
    PeticionDePrueba(std::string metodo, std::string ruta, std::map<std::string, std::string> encabezados,
                     bool diferible = false)
        : metodo_(std::move(metodo)), ruta_(std::move(ruta)), encabezados_(std::move(encabezados)),
          diferible_(diferible) {}
    const std::string& metodo() const override { return metodo_; }
    const std::string& ruta() const override { return ruta_; }
    std::string encabezado(std::string_view nombre) const override {
        auto it = encabezados_.find(std::string(nombre));
        return it == encabezados_.end() ? std::string() : it->second;
    }
    bool tieneEncabezado(std::string_view nombre) const override { return encabezados_.count(std::string(nombre)); }
    Resultado<std::string> leerCuerpo(std::size_t) override { return std::string(); }
    std::function<void()> diferir() override {
        if (!diferible_) return nullptr;
        diferida = true;
        return [this] {
            std::lock_guard<std::mutex> l(m);
            lista = true;
            cv.notify_all();
        };
    }
    bool esperarLista(std::chrono::milliseconds limite) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limite, [&] { return lista; });
    }

    bool diferida = false;

private:
    std::string metodo_, ruta_;
    std::map<std::string, std::string> encabezados_;
    bool diferible_;
    std::mutex m;
    std::condition_variable cv;
    bool lista = false;
};

Config configDePrueba(int puerto) {
    Config c;
    c.Puerto = puerto;
    c.Origenes = {"http://localhost:5180"};
    c.ImpresorasDeRed = {{"Cocina", "127.0.0.1:9"}};
    return c;
}

}  // namespace

// Browsers leave the default port out of Host: a bare local name is this
// computer only when the service listens on 80.
TEST(PaginasAutorizadas, HostSegunElPuerto) {
    struct Caso {
        std::string host;
        int puerto;
        int estado;
    } casos[] = {
        {"127.0.0.1", 80, 200},
        {"localhost", 80, 200},
        {"LOCALHOST", 80, 200},
        {"127.0.0.1:80", 80, 200},
        {"localhost:80", 80, 200},
        {"127.0.0.1", 17777, 403},
        {"localhost", 17777, 403},
        {"127.0.0.1:17777", 17777, 200},
        {"localhost:17777", 17777, 200},
        {"127.0.0.1:80", 17777, 403},
        {"localhost:17777", 80, 403},
        {"127.0.0.1:8080", 80, 403},
        {"localhost:", 80, 403},
        {"evil.example", 80, 403},
        {"evil.example:80", 80, 403},
        {"", 80, 403},
        {"[::1]", 80, 403},
    };
    for (const auto& c : casos) {
        Manejador m = soloPaginasAutorizadas({}, c.puerto, alMomento([](Peticion&, Respuesta& r) { r.estado = 200; }));
        PeticionDePrueba p("GET", "/", {{"Host", c.host}});
        Respuesta r;
        m(p, r);
        EXPECT_EQ(r.estado, c.estado) << c.host << " en el puerto " << c.puerto;
    }
}

// The status reply is given later, from another thread: the handler returns
// at once, so it may run in an event loop whatever the printer list does.
TEST(ServicioEnProceso, ElEstadoSeContestaDespues) {
    Manejador m = nuevoServidor(configDePrueba(17777));
    const std::map<std::string, std::string> host{{"Host", "127.0.0.1:17777"}};
    struct Caso {
        std::string metodo, ruta;
        bool alMomento;
    } casos[] = {
        {"GET", "/", true},       {"HEAD", "/", true},          {"GET", "/estado", true}, {"HEAD", "/estado", true},
        {"OPTIONS", "/x", true},  {"GET", "/nada", true},       {"PUT", "/", true},       {"POST", "/imprimir", false},
    };
    for (const auto& c : casos) EXPECT_EQ(m.alMomento(PeticionDePrueba(c.metodo, c.ruta, host)), c.alMomento) << c.ruta;

    // Several at once, each answered whole.
    std::vector<std::unique_ptr<PeticionDePrueba>> ps;
    std::vector<Respuesta> rs(5);
    for (int i = 0; i < 5; ++i) {
        ps.push_back(std::make_unique<PeticionDePrueba>(
            "GET", "/estado", std::map<std::string, std::string>{{"Host", "localhost:17777"}, {"Origin", "http://localhost:5180"}},
            true));
        m(*ps.back(), rs[i]);
        EXPECT_TRUE(ps.back()->diferida);
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ps[i]->esperarLista(10s));
        EXPECT_EQ(rs[i].estado, 200);
        EXPECT_EQ(rs[i].valor("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(rs[i].valor("Access-Control-Allow-Origin"), "http://localhost:5180");
        EXPECT_NE(rs[i].cuerpo.find("{\"nombre\":\"Cocina\",\"tipo\":\"red\",\"predeterminada\":false,"
                                      "\"estado\":\"desconocido\",\"poco_papel\":false}"),
                  std::string::npos)
            << rs[i].cuerpo;
        EXPECT_EQ(rs[i].cuerpo.back(), '\n');
    }

    // Where the reply cannot wait, it is built before the handler returns.
    PeticionDePrueba ahora("GET", "/estado", host);
    Respuesta r;
    m(ahora, r);
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.cuerpo, rs[0].cuerpo);
}
