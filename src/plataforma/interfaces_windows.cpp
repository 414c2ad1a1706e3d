/*
 * Asks GetAdaptersAddresses, looked up at run time, for the adapters and flattens its two nested
 * lists, adapters and their unicast addresses, into one record per IPv4 or IPv6 address. State,
 * loopback and broadcast come from the adapter, while the mask is built from the address's prefix
 * length. If the library, the function or the query fails, the result is empty.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>

#include "plataforma/biblioteca_windows.h"
#include "plataforma/interfaces.h"

namespace pdv {

namespace {
// iphlpapi.dll is loaded when needed, so the program links only what it
// always uses.
using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

constexpr ULONG tipoEthernet = 6, tipoTokenRing = 9, tipoBucle = 24, tipoAtm = 37, tipoWifi = 71,
                tipoIeee1394 = 144;

// Windows does not flag broadcast-capable adapters; their link type says it.
bool difunde(ULONG tipo) {
    return tipo == tipoEthernet || tipo == tipoTokenRing || tipo == tipoWifi || tipo == tipoIeee1394 ||
           tipo == tipoAtm;
}

// Sets the first `prefijo` bits, taking up to eight per byte; the bytes after them stay 0. A
// prefix of 20 over 4 bytes takes 8, 8 and 4 bits and gives 255.255.240.0.
std::vector<std::uint8_t> mascaraDe(unsigned prefijo, std::size_t bytes) {
    std::vector<std::uint8_t> m(bytes, 0);
    for (std::size_t i = 0; i < bytes && prefijo > 0; ++i) {
        unsigned n = prefijo >= 8 ? 8 : prefijo;
        // The cast keeps the low byte: for n = 4, 0xFF00 >> 4 is 0x0FF0, which leaves 0xF0; for n
        // = 8 it leaves 0xFF.
        m[i] = static_cast<std::uint8_t>(0xFF00u >> n);
        prefijo -= n;
    }
    return m;
}
}  // namespace

std::vector<DireccionDeInterfaz> direccionesDeInterfaces() {
    std::vector<DireccionDeInterfaz> r;
    HMODULE m = abrirDelSistema(L"iphlpapi.dll");
    if (!m) return r;
    auto obtener = reinterpret_cast<GetAdaptersAddressesFn>(
        reinterpret_cast<void*>(GetProcAddress(m, "GetAdaptersAddresses")));
    if (!obtener) {
        FreeLibrary(m);
        return r;
    }
    const ULONG banderas = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buf(16 * 1024);
    ULONG tam = static_cast<ULONG>(buf.size());
    // Starting with the overflow code lets the loop make its first call.
    ULONG res = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into `tam`, and the next turn grows the buffer
    // to it. Adapters may appear between calls, so one retry might not be enough; after four the
    // result stays empty.
    for (int intento = 0; intento < 4 && res == ERROR_BUFFER_OVERFLOW; ++intento) {
        buf.resize(tam);
        res = obtener(AF_UNSPEC, banderas, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &tam);
    }
    if (res == NO_ERROR) {
        for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next) {
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                const SOCKADDR* sa = u->Address.lpSockaddr;
                if (!sa) continue;
                DireccionDeInterfaz d;
                if (sa->sa_family == AF_INET) {
                    const auto* p = reinterpret_cast<const std::uint8_t*>(
                        &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
                    d.direccion.assign(p, p + 4);
                } else if (sa->sa_family == AF_INET6) {
                    const auto* p = reinterpret_cast<const std::uint8_t*>(
                        &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
                    d.direccion.assign(p, p + 16);
                } else {
                    continue;
                }
                // A prefix longer than the address (over 32 bits for IPv4, 128 for IPv6) leaves
                // the mask empty, meaning unknown.
                if (u->OnLinkPrefixLength <= d.direccion.size() * 8)
                    d.mascara = mascaraDe(u->OnLinkPrefixLength, d.direccion.size());
                d.activa = a->OperStatus == IfOperStatusUp;
                d.bucle = a->IfType == tipoBucle;
                d.difusion = difunde(a->IfType);
                r.push_back(std::move(d));
            }
        }
    }
    FreeLibrary(m);
    return r;
}

}  // namespace pdv
