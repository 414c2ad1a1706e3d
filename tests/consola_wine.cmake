# The console of the Windows programs under Wine and Xvfb (tests/wine/consola.sh):
# let go when started alone, kept from a prompt. Only in the Windows cross-build.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()
add_test(NAME ConsolaEnWine
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/consola.sh $<TARGET_FILE:corvel> $<TARGET_FILE:puntodeventa>
                 ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(ConsolaEnWine PROPERTIES LABELS e2e TIMEOUT 300)
