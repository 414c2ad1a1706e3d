# scripts/publicar.sh refuses a release that could not work before it builds
# anything (tests/publicar/rechazos.sh). Runs where firmar-version does.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME publicar_rechazos
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/publicar/rechazos.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:firmar-version>)
set_tests_properties(publicar_rechazos PROPERTIES LABELS unidad TIMEOUT 120)
