// SHA-256 blocks with the processor's own instructions, where it has them.
// The build picks the file for the target processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdv {

[[nodiscard]] bool hayInstruccionesSha();
// Runs whole 64-byte blocks through the state h; only when the instructions
// exist.
void bloquesSha(std::uint32_t h[8], const unsigned char* datos, std::size_t bloques);

}  // namespace pdv
