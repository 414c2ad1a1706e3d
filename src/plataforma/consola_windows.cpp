#include <windows.h>

#include "plataforma/consola.h"

namespace pdv {

namespace {

bool esDeConsola(HANDLE h) {
    DWORD modo;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modo);
}

}  // namespace

// FreeConsole rather than hiding the window: the console goes away whatever
// draws it (conhost, or Windows Terminal, whose console window is a stand-in
// that ShowWindow does not hide), and nothing is left that a cashier could
// bring back and close. The exit status and the log files are the process's
// own and do not change.
void soltarConsolaPropia() {
    // Our own console has a window; Wine's console on a Unix terminal has
    // none, and there the terminal is the prompt.
    if (GetConsoleWindow() == nullptr) return;
    DWORD procesos[2];
    if (GetConsoleProcessList(procesos, 2) != 1) return;

    const DWORD cuales[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool deConsola[3];
    for (int i = 0; i < 3; ++i) deConsola[i] = esDeConsola(GetStdHandle(cuales[i]));
    if (!FreeConsole()) return;

    // The console handles are dead now, and their numbers could be given to
    // a file opened later; writes go to NUL instead.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    for (int i = 0; i < 3; ++i)
        if (deConsola[i]) SetStdHandle(cuales[i], nul == INVALID_HANDLE_VALUE ? nullptr : nul);
}

}  // namespace pdv
