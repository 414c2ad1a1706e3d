#include "base/version.h"

namespace pdv {

const char* const version = PUNTODEVENTA_VERSION;

}  // namespace pdv
