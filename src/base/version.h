#pragma once

namespace pdv {

// The program's version, shared by the banner, the replies and the update run.
// It is a build setting (PUNTODEVENTA_VERSION), defined in version.cpp alone so
// that a build of another version recompiles one file.
extern const char* const version;

}  // namespace pdv
