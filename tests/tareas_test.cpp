#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/tareas.h"

using namespace pdv;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

TEST(Tareas, ElResultadoLlegaATiempo) {
    auto t = lanzarConResultado([] { return std::string("listo"); });
    ASSERT_TRUE(t.valid());
    auto r = esperarHasta(t, Reloj::now() + 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "listo");
}

TEST(Tareas, UnaTareaQueFallaNoDaResultadoNiTerminaElPrograma) {
    auto t = lanzarConResultado([]() -> int { throw std::runtime_error("falla"); });
    ASSERT_TRUE(t.valid());
    auto inicio = Reloj::now();
    EXPECT_FALSE(esperarHasta(t, inicio + 10s));
    EXPECT_LT(Reloj::now() - inicio, 5s);
}

namespace {
// A result that says when it is destroyed, and with it the state it lives in.
struct Testigo {
    std::shared_ptr<std::promise<void>> alIrse;
    explicit Testigo(std::shared_ptr<std::promise<void>> p) : alIrse(std::move(p)) {}
    Testigo(Testigo&&) noexcept = default;
    ~Testigo() {
        if (alIrse) alIrse->set_value();
    }
};
}  // namespace

TEST(Tareas, SeAgotaElTiempoYElResultadoTardioLlegaASuLugar) {
    std::promise<void> puerta;
    std::shared_future<void> abierta = puerta.get_future().share();
    auto ido = std::make_shared<std::promise<void>>();
    std::future<void> seFue = ido->get_future();
    {
        auto t = lanzarConResultado([abierta, ido] {
            (void)abierta.wait_for(30s);
            return Testigo(ido);
        });
        ASSERT_TRUE(t.valid());
        auto inicio = Reloj::now();
        EXPECT_FALSE(esperarHasta(t, inicio + 100ms));
        auto espera = Reloj::now() - inicio;
        EXPECT_GE(espera, 100ms);
        EXPECT_LT(espera, 5s);
    }
    // The caller is gone before the result exists; the task delivers it
    // into the state it kept, which goes when the task ends.
    puerta.set_value();
    EXPECT_EQ(seFue.wait_for(10s), std::future_status::ready);
}
