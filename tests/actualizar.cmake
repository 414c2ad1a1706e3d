# The update run end to end needs a build of the program that trusts a key of
# the tests, and a small installer that records how it was started.
#
# Run as a script (cmake -P) it writes the source that builds the test key in.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${PUBLICA} clave)
  string(STRIP "${clave}" clave)
  file(WRITE ${SALIDA} "// Made by the build: the public half of the tests' own key pair.\n"
                       "namespace pdv {\n"
                       "const char* claveDeActualizacion() { return \"${clave}\"; }\n"
                       "}  // namespace pdv\n")
  return()
endif()

# The key pair is made once per build folder by firmar-version itself; the
# private half stays in the build folder for the tests to sign with.
set(PDV_CLAVES_DE_PRUEBA ${CMAKE_BINARY_DIR}/claves-de-prueba)
add_custom_command(
  OUTPUT ${PDV_CLAVES_DE_PRUEBA}/clave-privada ${PDV_CLAVES_DE_PRUEBA}/clave-publica.txt
  COMMAND ${CMAKE_COMMAND} -E rm -rf claves-de-prueba
  COMMAND firmar-version clave claves-de-prueba
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS firmar-version
  COMMENT "Claves de prueba para la actualización")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/clave_de_prueba.cpp
  COMMAND ${CMAKE_COMMAND} -DPUBLICA=${PDV_CLAVES_DE_PRUEBA}/clave-publica.txt
          -DSALIDA=${CMAKE_BINARY_DIR}/clave_de_prueba.cpp -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PDV_CLAVES_DE_PRUEBA}/clave-publica.txt ${CMAKE_CURRENT_LIST_FILE})

# The program with the test key. Its own definition of claveDeActualizacion
# comes first, so the linker never takes the built-in one from the library.
add_executable(puntodeventa-prueba ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_BINARY_DIR}/clave_de_prueba.cpp)
target_compile_definitions(puntodeventa-prueba PRIVATE PUNTODEVENTA_MODO="corvel"
                                                       PUNTODEVENTA_NOMBRE="puntodeventa-prueba")
target_link_libraries(puntodeventa-prueba PRIVATE pdv_nucleo)

add_executable(instalador-de-prueba ${CMAKE_CURRENT_LIST_DIR}/ayuda/instalador_de_prueba.cpp)
if(CMAKE_CROSSCOMPILING AND WIN32)
  target_link_options(instalador-de-prueba PRIVATE -static)
endif()

foreach(t actualizar_e2e_test actualizar_linux_test actualizar_windows_test actualizar_https_linux_e2e_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE
      PDV_PUNTODEVENTA_PRUEBA="$<TARGET_FILE:puntodeventa-prueba>"
      PDV_INSTALADOR_DE_PRUEBA="$<TARGET_FILE:instalador-de-prueba>"
      PDV_FIRMAR_VERSION="$<TARGET_FILE:firmar-version>"
      PDV_CLAVES_DE_PRUEBA="${PDV_CLAVES_DE_PRUEBA}")
    add_dependencies(${t} puntodeventa-prueba instalador-de-prueba firmar-version)
  endif()
endforeach()

# The Windows build over HTTPS: the channel (certificates, TLS server) is made
# by a fixture on the build machine, since the Windows programs under Wine
# cannot make it themselves.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(PDV_HTTPS_PRUEBA ${CMAKE_BINARY_DIR}/https-prueba)
  add_executable(actualizar_https_windows_e2e ${CMAKE_CURRENT_LIST_DIR}/actualizar_https_windows_e2e_test.cpp)
  target_link_libraries(actualizar_https_windows_e2e PRIVATE pdv_ayuda pdv_nucleo GTest::gtest GTest::gtest_main crypt32)
  target_compile_definitions(actualizar_https_windows_e2e PRIVATE
    PDV_PUNTODEVENTA_PRUEBA="$<TARGET_FILE:puntodeventa-prueba>"
    PDV_HTTPS_PRUEBA="${PDV_HTTPS_PRUEBA}")
  add_dependencies(actualizar_https_windows_e2e puntodeventa-prueba instalador-de-prueba firmar-version)

  add_test(NAME actualizar_https_windows_preparar
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ayuda/canal_https.sh preparar ${PDV_HTTPS_PRUEBA}
                   $<TARGET_FILE:firmar-version> ${PDV_CLAVES_DE_PRUEBA} $<TARGET_FILE:instalador-de-prueba>)
  add_test(NAME actualizar_https_windows COMMAND actualizar_https_windows_e2e)
  add_test(NAME actualizar_https_windows_terminar
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ayuda/canal_https.sh terminar ${PDV_HTTPS_PRUEBA})
  set_tests_properties(actualizar_https_windows_preparar PROPERTIES FIXTURES_SETUP canal_https LABELS e2e TIMEOUT 120)
  set_tests_properties(actualizar_https_windows_terminar PROPERTIES FIXTURES_CLEANUP canal_https LABELS e2e TIMEOUT 60)
  set_tests_properties(actualizar_https_windows PROPERTIES FIXTURES_REQUIRED canal_https LABELS e2e TIMEOUT 300)
endif()
