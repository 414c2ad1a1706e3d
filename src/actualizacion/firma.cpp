#include "actualizacion/firma.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "actualizacion/sha256_rapido.h"

namespace pdv {

namespace {
void iniciarSodio() {
    static std::once_flag una;
    std::call_once(una, [] {
        // Only fails when the system has no source of randomness.
        if (sodium_init() < 0) std::abort();
    });
}
}  // namespace

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

bool firmaValida(std::string_view clave, std::string_view firma, std::string_view mensaje) {
    iniciarSodio();
    if (clave.size() != crypto_sign_PUBLICKEYBYTES || firma.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(firma.data()),
                                       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(),
                                       reinterpret_cast<const unsigned char*>(clave.data())) == 0;
}

ParDeClaves nuevoParDeClaves() {
    iniciarSodio();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    ParDeClaves p{std::string(reinterpret_cast<char*>(pk), sizeof pk), std::string(reinterpret_cast<char*>(sk), sizeof sk)};
    sodium_memzero(sk, sizeof sk);
    return p;
}

std::string firmar(std::string_view privada, std::string_view mensaje) {
    iniciarSodio();
    if (privada.size() != crypto_sign_SECRETKEYBYTES) return {};
    unsigned char f[crypto_sign_BYTES];
    crypto_sign_detached(f, nullptr, reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(),
                         reinterpret_cast<const unsigned char*>(privada.data()));
    return std::string(reinterpret_cast<char*>(f), sizeof f);
}

Sha256::Sha256() {
    static const bool conInstrucciones = hayInstruccionesSha();
    rapido_ = conInstrucciones;
    static constexpr std::uint32_t inicial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::copy(std::begin(inicial), std::end(inicial), h_);
    iniciarSodio();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(estado_));
}

void Sha256::agregar(std::string_view d) {
    if (!rapido_) {
        crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(estado_),
                                  reinterpret_cast<const unsigned char*>(d.data()), d.size());
        return;
    }
    total_ += d.size();
    auto p = reinterpret_cast<const unsigned char*>(d.data());
    std::size_t n = d.size();
    if (enPendiente_ > 0) {
        std::size_t k = std::min(n, sizeof pendiente_ - enPendiente_);
        std::memcpy(pendiente_ + enPendiente_, p, k);
        enPendiente_ += k;
        p += k;
        n -= k;
        if (enPendiente_ < sizeof pendiente_) return;
        bloquesSha(h_, pendiente_, 1);
        enPendiente_ = 0;
    }
    bloquesSha(h_, p, n / 64);
    std::memcpy(pendiente_, p + n / 64 * 64, n % 64);
    enPendiente_ = n % 64;
}

std::string Sha256::hex() {
    unsigned char r[32];
    if (!rapido_) {
        crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(estado_), r);
        return aHex(std::string_view(reinterpret_cast<char*>(r), sizeof r));
    }
    // The padding: 0x80, zeros, and the length in bits, big-endian.
    const std::uint64_t bits = total_ * 8;
    unsigned char relleno[72] = {0x80};
    std::size_t ceros = (enPendiente_ < 56 ? 56 : 120) - enPendiente_;
    for (int i = 0; i < 8; ++i) relleno[ceros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    agregar(std::string_view(reinterpret_cast<char*>(relleno), ceros + 8));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) r[4 * i + j] = static_cast<unsigned char>(h_[i] >> (24 - 8 * j));
    return aHex(std::string_view(reinterpret_cast<char*>(r), sizeof r));
}

struct HuellaEnParalelo::Estado {
    static constexpr std::size_t tamano = 512 * 1024;
    static constexpr std::size_t cuantos = 3;
    std::vector<std::unique_ptr<char[]>> bloques;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::size_t> libres;
    std::deque<std::pair<std::size_t, std::size_t>> llenos;  // block, bytes
    bool fin = false;
    // The block being filled by the caller.
    std::size_t actual = cuantos;
    std::size_t usado = 0;
    Sha256 sha;
    std::thread hilo;

    void calcular() {
        for (;;) {
            std::pair<std::size_t, std::size_t> b;
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return fin || !llenos.empty(); });
                if (llenos.empty()) return;
                b = llenos.front();
                llenos.pop_front();
            }
            sha.agregar(std::string_view(bloques[b.first].get(), b.second));
            {
                std::lock_guard<std::mutex> l(m);
                libres.push_back(b.first);
            }
            cv.notify_all();
        }
    }
    void entregar() {
        {
            std::lock_guard<std::mutex> l(m);
            llenos.emplace_back(actual, usado);
        }
        cv.notify_all();
        actual = cuantos;
        usado = 0;
    }
};

HuellaEnParalelo::HuellaEnParalelo() : e_(std::make_unique<Estado>()) {
    for (std::size_t i = 0; i < Estado::cuantos; ++i) {
        e_->bloques.emplace_back(new char[Estado::tamano]);
        e_->libres.push_back(i);
    }
    e_->hilo = std::thread([e = e_.get()] { e->calcular(); });
}

HuellaEnParalelo::~HuellaEnParalelo() {
    if (!e_->hilo.joinable()) return;
    {
        std::lock_guard<std::mutex> l(e_->m);
        e_->fin = true;
    }
    e_->cv.notify_all();
    e_->hilo.join();
}

void HuellaEnParalelo::agregar(std::string_view d) {
    while (!d.empty()) {
        if (e_->actual == Estado::cuantos) {
            std::unique_lock<std::mutex> l(e_->m);
            e_->cv.wait(l, [&] { return !e_->libres.empty(); });
            e_->actual = e_->libres.front();
            e_->libres.pop_front();
        }
        std::size_t n = std::min(d.size(), Estado::tamano - e_->usado);
        std::memcpy(e_->bloques[e_->actual].get() + e_->usado, d.data(), n);
        e_->usado += n;
        d.remove_prefix(n);
        if (e_->usado == Estado::tamano) e_->entregar();
    }
}

std::string HuellaEnParalelo::hex() {
    if (e_->actual != Estado::cuantos && e_->usado > 0) e_->entregar();
    {
        std::lock_guard<std::mutex> l(e_->m);
        e_->fin = true;
    }
    e_->cv.notify_all();
    if (e_->hilo.joinable()) e_->hilo.join();
    return e_->sha.hex();
}

std::string aHex(std::string_view bytes) {
    static const char* digitos = "0123456789abcdef";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        r += digitos[c >> 4];
        r += digitos[c & 0x0F];
    }
    return r;
}

}  // namespace pdv
