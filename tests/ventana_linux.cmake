# The Linux window end to end: the real puntodeventa and its GTK/WebKit
# module on a virtual screen (Xvfb) under openbox, driven with xdotool,
# against the branch-server simulator. Every test moves into a network
# namespace of its own (tests/ayuda/red.cpp), so it needs root.
if(NOT WIN32)
  add_executable(ventana_linux_e2e ${CMAKE_CURRENT_SOURCE_DIR}/ventana/ventana_linux_e2e_test.cpp)
  target_link_libraries(ventana_linux_e2e PRIVATE pdv_ayuda pdv_red pdv_nucleo GTest::gtest GTest::gtest_main)
  target_compile_definitions(ventana_linux_e2e PRIVATE
    PDV_PUNTODEVENTA="$<TARGET_FILE:puntodeventa>"
    PDV_BINARIOS="${CMAKE_BINARY_DIR}"
    PDV_CLIENTE_WEB="${CMAKE_SOURCE_DIR}/cliente-web/index.js")
  add_dependencies(ventana_linux_e2e puntodeventa puntodeventa-ventana simulador-sucursal)
  gtest_discover_tests(ventana_linux_e2e DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS e2e TIMEOUT 300)
endif()
