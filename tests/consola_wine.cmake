# The console of the Windows programs under Wine and Xvfb (tests/wine/consola.sh):
# let go when started alone, kept from a prompt. Only in the Windows cross-build.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()
add_test(NAME ConsolaEnWine
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/consola.sh $<TARGET_FILE:corvel> $<TARGET_FILE:puntodeventa>
                 ${CMAKE_CROSSCOMPILING_EMULATOR})
# Alone: it looks for console windows on the screen and ends the copies it
# started, which other Wine tests running beside it would disturb.
set_tests_properties(ConsolaEnWine PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)
