// The user's browser in the window tests under Wine: the shell starts it for
// web addresses (the tests point the http and https classes of their own
// Wine prefix at it). It writes "abierto <address>" to the stand-in
// runtime's record (PDV_WV2_REGISTRO) and ends.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    wchar_t ruta[1024];
    DWORD n = GetEnvironmentVariableW(L"PDV_WV2_REGISTRO", ruta, 1024);
    if (n == 0 || n >= 1024) return 2;
    FILE* f = _wfopen(ruta, L"ab");
    if (!f) return 3;
    for (int i = 1; i < argc; ++i) {
        char buf[4096];
        int k = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buf, sizeof(buf), nullptr, nullptr);
        if (k > 0) std::fprintf(f, "abierto %s\n", buf);
    }
    std::fclose(f);
    return 0;
}
