# The Windows installer: makensis (Debian's nsis) packs the two programs, the
# icon and, when given, the WebView2 loader into InstalarPuntoDeVenta-<version>.exe
# at the top of the build folder. Only in the Windows cross-build.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

set(PUNTODEVENTA_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll to install beside the programs (none when empty)")
if(PUNTODEVENTA_WEBVIEW2_LOADER AND NOT EXISTS "${PUNTODEVENTA_WEBVIEW2_LOADER}")
  message(FATAL_ERROR "PUNTODEVENTA_WEBVIEW2_LOADER: no existe ${PUNTODEVENTA_WEBVIEW2_LOADER}")
endif()

# Ends the running copies of a folder before its files are replaced.
add_executable(cerrar-copias ${CMAKE_SOURCE_DIR}/instalador/cerrar_copias_windows.cpp)
target_compile_definitions(cerrar-copias PRIVATE UNICODE _UNICODE)
target_link_options(cerrar-copias PRIVATE -static -municode)
target_link_libraries(cerrar-copias PRIVATE wtsapi32)

find_package(Python3 COMPONENTS Interpreter)
find_program(PDV_MAKENSIS makensis)
if(NOT Python3_FOUND OR NOT PDV_MAKENSIS)
  message(WARNING "Sin makensis o python3 no se arma el instalador (scripts/instalar-dependencias.sh instala nsis)")
  return()
endif()

set(PDV_INSTALADOR_CARPETA ${CMAKE_BINARY_DIR}/instalador)
set(PDV_ICONO ${PDV_INSTALADOR_CARPETA}/PuntoDeVenta.ico)
add_custom_command(
  OUTPUT ${PDV_ICONO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PDV_INSTALADOR_CARPETA}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/instalador/dibujar-icono.py ${PDV_ICONO}
  DEPENDS ${CMAKE_SOURCE_DIR}/instalador/dibujar-icono.py
  COMMENT "Dibujando PuntoDeVenta.ico")

# The installer carries stripped copies of the programs (a third of their
# size); what was stripped is kept in depuracion/, and each copy names its
# file (.gnu_debuglink) so a debugger beside those files finds the symbols.
set(PDV_DEPURACION ${CMAKE_BINARY_DIR}/depuracion)
set(pdv_programas_limpios "")
foreach(t corvel puntodeventa cerrar-copias)
  set(limpio ${PDV_INSTALADOR_CARPETA}/${t}.exe)
  set(simbolos ${PDV_DEPURACION}/${t}.exe.debug)
  add_custom_command(
    OUTPUT ${limpio} ${simbolos}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PDV_INSTALADOR_CARPETA} ${PDV_DEPURACION}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${t}> ${simbolos}
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${t}> ${limpio}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${simbolos} ${limpio}
    DEPENDS ${t}
    COMMENT "Separando los símbolos de ${t}.exe")
  list(APPEND pdv_programas_limpios ${limpio})
  set(PDV_LIMPIO_${t} ${limpio})
endforeach()

set(PDV_INSTALADOR ${CMAKE_BINARY_DIR}/InstalarPuntoDeVenta-${PUNTODEVENTA_VERSION}.exe)
set(pdv_webview2 "")
if(PUNTODEVENTA_WEBVIEW2_LOADER)
  set(pdv_webview2 "-DWEBVIEW2=${PUNTODEVENTA_WEBVIEW2_LOADER}")
endif()
add_custom_command(
  OUTPUT ${PDV_INSTALADOR}
  COMMAND ${PDV_MAKENSIS} -V2 -INPUTCHARSET UTF8
          "-DVERSION=${PUNTODEVENTA_VERSION}"
          "-DVERSION_NUMERICA=${PDV_VERSION_NUMERICA}"
          "-DCORVEL=${PDV_LIMPIO_corvel}"
          "-DPUNTODEVENTA=${PDV_LIMPIO_puntodeventa}"
          "-DCERRAR_COPIAS=${PDV_LIMPIO_cerrar-copias}"
          "-DICONO=${PDV_ICONO}"
          ${pdv_webview2}
          "-DSALIDA=${PDV_INSTALADOR}"
          ${CMAKE_SOURCE_DIR}/instalador/PuntoDeVenta.nsi
  DEPENDS ${CMAKE_SOURCE_DIR}/instalador/PuntoDeVenta.nsi ${PDV_ICONO} ${pdv_programas_limpios}
          ${PUNTODEVENTA_WEBVIEW2_LOADER}
  COMMENT "Armando el instalador InstalarPuntoDeVenta-${PUNTODEVENTA_VERSION}.exe")
add_custom_target(instalador ALL DEPENDS ${PDV_INSTALADOR})
