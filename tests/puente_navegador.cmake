# The window's pages in headless Chromium: the bridge's page script with a
# stand-in for the program's end of window.chrome.webview, and the own pages
# as the C++ code writes them. pagina_de_prueba hands both to the browser.
# playwright-core comes from the lock file of navegador.cmake (its npm
# fixture, same folder).
if(NOT WIN32)
  add_executable(pagina_de_prueba ${CMAKE_CURRENT_SOURCE_DIR}/ayuda/pagina_de_prueba.cpp)
  target_link_libraries(pagina_de_prueba PRIVATE pdv_nucleo)

  if(PDV_NODE AND PDV_NPM)
    foreach(tema puente paginas)
      add_test(NAME ${tema}_navegador
               COMMAND ${PDV_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/navegador/${tema}.js $<TARGET_FILE:pagina_de_prueba>)
      set_tests_properties(${tema}_navegador PROPERTIES
        FIXTURES_REQUIRED navegador_npm
        LABELS e2e
        TIMEOUT 150
        SKIP_RETURN_CODE 77
        ENVIRONMENT "NODE_PATH=${PDV_NAVEGADOR}/node_modules;PDV_CHROMIUM=${PDV_CHROMIUM};PDV_NUBE=${PUNTODEVENTA_NUBE}")
    endforeach()
  endif()
endif()
