#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "base/tareas.h"

using namespace pdv;

namespace {
// Exits with 0 when no task was started for a user allowed no more
// processes. Root is not held by the limit, so it gives up root first.
[[noreturn]] void lanzarSinProcesos() {
    rlimit ninguno{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &ninguno) != 0) std::_Exit(2);
    if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
    auto t = lanzarConResultado([] { return 1; });
    std::_Exit(t.valid() ? 1 : 0);
}
}  // namespace

// No thread can be made: the task is not started and the caller is told so.
TEST(TareasLinux, SinHiloNoHayTarea) { EXPECT_EXIT(lanzarSinProcesos(), ::testing::ExitedWithCode(0), ""); }
