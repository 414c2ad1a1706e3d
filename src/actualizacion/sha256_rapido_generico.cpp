// Processors without SHA instructions: libsodium hashes everything.
#include "actualizacion/sha256_rapido.h"

namespace pdv {

bool hayInstruccionesSha() { return false; }
void bloquesSha(std::uint32_t*, const unsigned char*, std::size_t) {}

}  // namespace pdv
