# Window mode of the Windows build under Wine, with a stand-in WebView2
# runtime (tests/webview2_de_prueba): a test-only WebView2Loader.dll put
# beside a copy of puntodeventa.exe. The runs need an X display, a window
# manager and a network namespace of their own (tests/wine/ventana.sh).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  add_library(webview2_de_prueba SHARED ${CMAKE_CURRENT_SOURCE_DIR}/webview2_de_prueba/webview2_de_prueba.cpp)
  set_target_properties(webview2_de_prueba PROPERTIES
    OUTPUT_NAME WebView2Loader
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2_de_prueba)
  target_include_directories(webview2_de_prueba PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(webview2_de_prueba PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  target_link_libraries(webview2_de_prueba PRIVATE ole32 user32 gdi32)
  target_link_options(webview2_de_prueba PRIVATE -static)

  add_executable(navegador_de_prueba ${CMAKE_CURRENT_SOURCE_DIR}/webview2_de_prueba/navegador_de_prueba.cpp)
  target_link_options(navegador_de_prueba PRIVATE -static -municode)

  set(PUNTODEVENTA_SIMULADOR_LINUX "${CMAKE_SOURCE_DIR}/build/simulador-sucursal" CACHE FILEPATH
      "simulador-sucursal of the Linux build, the branch server of the window tests (those tests skip when missing)")
  add_executable(ventana_windows_e2e ${CMAKE_CURRENT_SOURCE_DIR}/webview2_de_prueba/ventana_windows_e2e_test.cpp)
  target_link_libraries(ventana_windows_e2e PRIVATE pdv_nucleo GTest::gtest GTest::gtest_main)
  target_compile_definitions(ventana_windows_e2e PRIVATE
    PDV_PUNTODEVENTA="$<TARGET_FILE:puntodeventa>"
    PDV_WEBVIEW2_DE_PRUEBA="$<TARGET_FILE:webview2_de_prueba>"
    PDV_NAVEGADOR_DE_PRUEBA="$<TARGET_FILE:navegador_de_prueba>")
  add_dependencies(ventana_windows_e2e puntodeventa webview2_de_prueba navegador_de_prueba)
  foreach(grupo SinMotor Arranque Motor Instancia Conexion)
    add_test(NAME VentanaEnWine.${grupo}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/ventana.sh ${PUNTODEVENTA_SIMULADOR_LINUX}
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:ventana_windows_e2e> --gtest_filter=${grupo}*)
    # One per-user folder in the Wine prefix for every run: one at a time.
    set_tests_properties(VentanaEnWine.${grupo} PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE
                         SKIP_RETURN_CODE 77)
  endforeach()
endif()
