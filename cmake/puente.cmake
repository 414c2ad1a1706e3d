# The page script of the window's bridge (src/ventana/puente.js) becomes a C++ source
# at build time, so the script stays a JavaScript file of its own that can be
# read, linted and loaded by the browser tests.
#
# Included from CMakeLists.txt after pdv_nucleo exists, it adds the generated
# source to that library. Run with "cmake -P" (as the build step does), it
# writes the source: -DENTRADA=<script> -DSALIDA=<.cpp>.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${ENTRADA} bytes HEX)
  string(LENGTH "${bytes}" n)
  math(EXPR n "${n} / 2")
  # One byte per array element: any text survives, whatever quotes or
  # parentheses it holds, on every compiler.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," lista "${bytes}")
  # Sixteen to a line (CMake's regular expressions have no {n}).
  string(REPEAT "'[^,]*'," 16 dieciseis)
  string(REGEX REPLACE "(${dieciseis})" "\\1\n    " lista "${lista}")
  file(WRITE ${SALIDA}.tmp
"// Generated from src/ventana/puente.js by cmake/puente.cmake; do not edit.
#include <cstddef>

namespace pdv {

extern const char textoDelPuente[];
extern const std::size_t largoDelPuente;

const char textoDelPuente[] = {
    ${lista}'\\0'};
const std::size_t largoDelPuente = ${n};

}  // namespace pdv
")
  # Rewritten only when it changed, so a touched script with the same text
  # compiles nothing.
  file(COPY_FILE ${SALIDA}.tmp ${SALIDA} ONLY_IF_DIFFERENT)
  file(REMOVE ${SALIDA}.tmp)
  return()
endif()

set(PDV_PUENTE_JS ${CMAKE_SOURCE_DIR}/src/ventana/puente.js)
set(PDV_PUENTE_CPP ${CMAKE_BINARY_DIR}/generado/puente_js.cpp)
add_custom_command(
  OUTPUT ${PDV_PUENTE_CPP}
  COMMAND ${CMAKE_COMMAND} -DENTRADA=${PDV_PUENTE_JS} -DSALIDA=${PDV_PUENTE_CPP}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PDV_PUENTE_JS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Script del puente a C++"
  VERBATIM)
target_sources(pdv_nucleo PRIVATE ${PDV_PUENTE_CPP})
