/*
 * Turns the linked list from getifaddrs into independent records, one for each entry with an IPv4
 * or IPv6 address. An interface with several addresses therefore gives several records that repeat
 * its flags. The bytes are copied, so the list can be freed before the result is returned.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "plataforma/interfaces.h"

namespace pdv {

namespace {
std::vector<std::uint8_t> bytesDe(const sockaddr* sa) {
    if (!sa) return {};
    if (sa->sa_family == AF_INET) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        return {p, p + 4};
    }
    if (sa->sa_family == AF_INET6) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        return {p, p + 16};
    }
    return {};
}
}  // namespace

std::vector<DireccionDeInterfaz> direccionesDeInterfaces() {
    std::vector<DireccionDeInterfaz> r;
    ifaddrs* lista = nullptr;
    if (getifaddrs(&lista) != 0) return r;
    for (ifaddrs* i = lista; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        DireccionDeInterfaz d;
        d.direccion = bytesDe(i->ifa_addr);
        if (d.direccion.empty()) continue;  // link-layer entries
        d.activa = (i->ifa_flags & IFF_UP) != 0;
        d.bucle = (i->ifa_flags & IFF_LOOPBACK) != 0;
        d.difusion = (i->ifa_flags & IFF_BROADCAST) != 0;
        // A null netmask comes back empty, which the record defines as unknown.
        d.mascara = bytesDe(i->ifa_netmask);
        r.push_back(std::move(d));
    }
    freeifaddrs(lista);
    return r;
}

}  // namespace pdv
