// Ed25519 signatures (RFC 8032, pure mode) and SHA-256, with libsodium.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pdv {

// True when `firma` (64 bytes) is a valid signature of `mensaje` by `clave`
// (32 bytes). Any other length of key or signature is a bad signature.
[[nodiscard]] bool firmaValida(std::string_view clave, std::string_view firma, std::string_view mensaje);

struct ParDeClaves {
    std::string publica;  // 32 bytes
    std::string privada;  // 64 bytes: the seed followed by the public key
};
[[nodiscard]] ParDeClaves nuevoParDeClaves();
// The 64-byte signature of `mensaje`; `privada` is 64 bytes as above.
[[nodiscard]] std::string firmar(std::string_view privada, std::string_view mensaje);

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();
    void agregar(std::string_view datos);
    // The digest as 64 lower-case hexadecimal digits; once only.
    [[nodiscard]] std::string hex();

private:
    // With the processor's SHA instructions, blocks go through our own code;
    // otherwise libsodium's state is used.
    bool rapido_;
    std::uint32_t h_[8];
    unsigned char pendiente_[64];
    std::size_t enPendiente_ = 0;
    std::uint64_t total_ = 0;
    alignas(16) unsigned char estado_[128];
};

// SHA-256 on a thread of its own, so that reading or receiving the data and
// hashing it overlap. The bytes are copied: the caller may reuse its buffer
// at once. At most a few megabytes are held, however much goes through.
class HuellaEnParalelo {
public:
    HuellaEnParalelo();
    ~HuellaEnParalelo();
    HuellaEnParalelo(const HuellaEnParalelo&) = delete;
    HuellaEnParalelo& operator=(const HuellaEnParalelo&) = delete;
    void agregar(std::string_view datos);
    // Waits for every byte given so far; once only.
    [[nodiscard]] std::string hex();

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

[[nodiscard]] std::string aHex(std::string_view bytes);

}  // namespace pdv
