# The Windows installer under Wine (tests/instalador/instalador.sh): installing,
# installing over a running copy, a refused task, a held file, a failed copy,
# the print service's port held by a copy from elsewhere,
# uninstalling, and the whole update loop from an installed version A to a
# version B published with scripts/publicar.sh (a held file, an open window).
# Each case copies a fresh Wine prefix made once by a fixture.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING) OR NOT TARGET instalador)
  return()
endif()

# Wine's schtasks cannot create tasks: this one stands in for it in the prefixes.
add_executable(schtasks-de-prueba ${CMAKE_CURRENT_LIST_DIR}/ayuda/schtasks_de_prueba.cpp)
target_link_options(schtasks-de-prueba PRIVATE -static -municode)
# Another program holding a file of the installation, or the cashier's window.
add_executable(retener-de-prueba ${CMAKE_CURRENT_LIST_DIR}/ayuda/retener_de_prueba.cpp)
target_link_options(retener-de-prueba PRIVATE -static -municode)
set(pdv_retener PDV_RETENER=$<TARGET_FILE:retener-de-prueba>)

set(PUNTODEVENTA_FIRMAR_VERSION_LINUX "${CMAKE_SOURCE_DIR}/build/firmar-version" CACHE FILEPATH
    "firmar-version of the Linux build, for the update-loop test (built by scripts/publicar.sh when missing)")

set(pdv_guion ${CMAKE_CURRENT_LIST_DIR}/instalador/instalador.sh)
set(pdv_base ${CMAKE_BINARY_DIR}/instalador-wine/base)
add_test(NAME instalador_prefijo COMMAND bash ${pdv_guion} prefijo ${pdv_base})
set_tests_properties(instalador_prefijo PROPERTIES FIXTURES_SETUP prefijo_instalador LABELS e2e TIMEOUT 300)

foreach(caso instalar tarea_rechazada reinstalar archivo_retenido copia_fallida puerto_ocupado desinstalar)
  add_test(NAME instalador_${caso}
           COMMAND ${CMAKE_COMMAND} -E env ${pdv_retener} bash ${pdv_guion} ${caso} ${pdv_base} ${CMAKE_BINARY_DIR}/instalador-wine/${caso}
                   ${PDV_INSTALADOR} $<TARGET_FILE:schtasks-de-prueba>)
  set_tests_properties(instalador_${caso} PROPERTIES FIXTURES_REQUIRED prefijo_instalador LABELS e2e TIMEOUT 300)
endforeach()

# Builds two releases of this tree (ccache makes the second cheap).
add_test(NAME instalador_actualizar
         COMMAND ${CMAKE_COMMAND} -E env ${pdv_retener} bash ${pdv_guion} actualizar ${pdv_base} ${CMAKE_BINARY_DIR}/instalador-wine/actualizar
                 $<TARGET_FILE:schtasks-de-prueba> ${CMAKE_SOURCE_DIR} ${PUNTODEVENTA_FIRMAR_VERSION_LINUX})
set_tests_properties(instalador_actualizar PROPERTIES FIXTURES_REQUIRED prefijo_instalador LABELS e2e TIMEOUT 1500
                                                      RUN_SERIAL TRUE)

# Stripped programs with a version resource, and the installer's own.
add_test(NAME instalador_limpios
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/instalador/limpios.sh ${pdv_base}
                 ${CMAKE_BINARY_DIR}/instalador-wine/limpios ${PDV_INSTALADOR} $<TARGET_FILE:schtasks-de-prueba>
                 ${CMAKE_OBJDUMP} ${PDV_DEPURACION} ${PUNTODEVENTA_VERSION})
set_tests_properties(instalador_limpios PROPERTIES FIXTURES_REQUIRED prefijo_instalador LABELS e2e TIMEOUT 300)
