# The Windows build's spooler tests under Wine. Wine's spooler forwards to
# CUPS, so a fixture runs a scheduler of the tests' own for them
# (tests/cups/cupsd-privado.sh: own folder and socket, no network) and the
# tests reach it through CUPS_SERVER. The Linux tests start their own.
if(CMAKE_CROSSCOMPILING AND WIN32)
  string(MD5 pdv_cups_clave "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${pdv_cups_clave}" 0 12 pdv_cups_clave)
  # Outside the build folder: the backends run as the user lp and must reach it.
  set(PDV_CUPS_WINE /tmp/pdv-cups-wine-${pdv_cups_clave})
  set(pdv_cupsd ${CMAKE_CURRENT_SOURCE_DIR}/cups/cupsd-privado.sh)

  add_test(NAME cupsd_wine_arrancar COMMAND bash ${pdv_cupsd} arrancar ${PDV_CUPS_WINE})
  add_test(NAME cupsd_wine_parar COMMAND bash ${pdv_cupsd} parar ${PDV_CUPS_WINE})
  set_tests_properties(cupsd_wine_arrancar PROPERTIES FIXTURES_SETUP cupsd_wine LABELS e2e TIMEOUT 60)
  set_tests_properties(cupsd_wine_parar PROPERTIES FIXTURES_CLEANUP cupsd_wine LABELS e2e TIMEOUT 60)

  add_executable(sistema_windows_cups_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/cups/sistema_windows_cups_e2e_test.cpp)
  target_link_libraries(sistema_windows_cups_e2e_test PRIVATE pdv_ayuda pdv_nucleo GTest::gtest GTest::gtest_main)
  target_compile_definitions(sistema_windows_cups_e2e_test PRIVATE
    PDV_CORVEL="$<TARGET_FILE:corvel>"
    PDV_FUENTES="${CMAKE_SOURCE_DIR}"
    PDV_BINARIOS="${CMAKE_BINARY_DIR}"
    PDV_CUPS_WINE="${PDV_CUPS_WINE}")
  add_dependencies(sistema_windows_cups_e2e_test corvel)
  # One scheduler and one default printer for all of them: one at a time.
  gtest_discover_tests(sistema_windows_cups_e2e_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS e2e TIMEOUT 300
               FIXTURES_REQUIRED cupsd_wine
               RESOURCE_LOCK cupsd_wine
               ENVIRONMENT "CUPS_SERVER=${PDV_CUPS_WINE}/cups.sock")
endif()

# The Linux test looks at the scheduler's jobs itself, through libcups; the
# program opens libcups at run time.
if(TARGET sistema_linux_e2e_test)
  target_link_libraries(sistema_linux_e2e_test PRIVATE ${CUPS_LIBS})
endif()
