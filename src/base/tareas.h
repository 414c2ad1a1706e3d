// Detached worker tasks: work that may block (network, printers, the user's
// browser) runs on one of these, never on the window's UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace pdv {

// Starts `tarea` on a thread of its own and returns at once. False when no
// thread could be made (the task does not run). An exception thrown by the
// task ends the task, never the program.
[[nodiscard]] bool lanzar(std::function<void()> tarea);

// Starts `f` as lanzar does; its result comes through the future. The task
// holds the promise, so a caller that stops waiting may go: a late result
// still has a place to land. Not valid when no task could be made.
template <class F>
[[nodiscard]] std::future<std::invoke_result_t<F&>> lanzarConResultado(F f) {
    using T = std::invoke_result_t<F&>;
    auto promesa = std::make_shared<std::promise<T>>();
    std::future<T> resultado = promesa->get_future();
    if (!lanzar([promesa, f = std::move(f)]() mutable { promesa->set_value(f()); })) return {};
    return resultado;
}

// The result of a valid `tarea` if it arrives by `hasta`; nothing when the
// time ran out (the task goes on by itself) or the task ended without one.
template <class T>
[[nodiscard]] std::optional<T> esperarHasta(std::future<T>& tarea, std::chrono::steady_clock::time_point hasta) {
    if (tarea.wait_until(hasta) != std::future_status::ready) return std::nullopt;
    try {
        return tarea.get();
    } catch (...) {
        // The task threw: lanzar ended it, and its promise went unkept.
        return std::nullopt;
    }
}

}  // namespace pdv
