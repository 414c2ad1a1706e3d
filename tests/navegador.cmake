# The print service as a browser meets it: headless Chromium, driven by
# playwright-core from npm, loads pages at http://localhost:5180 and :5181
# that call the real corvel with fetch. playwright-core is installed from the
# committed lock file into the build folder (once per lock file).
if(NOT WIN32)
  find_program(PDV_NODE NAMES node nodejs)
  find_program(PDV_NPM npm)
  set(PDV_CHROMIUM /usr/bin/chromium CACHE FILEPATH "Chromium for the browser test")
  set(PDV_NAVEGADOR ${CMAKE_BINARY_DIR}/navegador)

  if(PDV_NODE AND PDV_NPM)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/navegador/package.json ${PDV_NAVEGADOR}/package.json COPYONLY)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/navegador/package-lock.json ${PDV_NAVEGADOR}/package-lock.json
                   COPYONLY)
    add_test(NAME navegador_npm
             COMMAND sh -c "cmp -s package-lock.json node_modules/.lock-instalado || \
{ npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.lock-instalado; }"
             WORKING_DIRECTORY ${PDV_NAVEGADOR})
    set_tests_properties(navegador_npm PROPERTIES FIXTURES_SETUP navegador_npm LABELS e2e TIMEOUT 300)

    add_test(NAME navegador COMMAND ${PDV_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/navegador/prueba.js $<TARGET_FILE:corvel>)
    set_tests_properties(navegador PROPERTIES
      FIXTURES_REQUIRED navegador_npm
      LABELS e2e
      TIMEOUT 150
      SKIP_RETURN_CODE 77
      # The page ports are fixed: the allowed origin is part of the test.
      RESOURCE_LOCK puertos_5180_5181
      ENVIRONMENT "NODE_PATH=${PDV_NAVEGADOR}/node_modules;PDV_CHROMIUM=${PDV_CHROMIUM}")

    # The pages' client module against the real corvel; its pages get
    # ports of their own.
    add_test(NAME cliente_web_navegador
             COMMAND ${PDV_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/navegador/cliente.js $<TARGET_FILE:corvel>)
    set_tests_properties(cliente_web_navegador PROPERTIES
      FIXTURES_REQUIRED navegador_npm
      LABELS e2e
      TIMEOUT 180
      SKIP_RETURN_CODE 77
      ENVIRONMENT "NODE_PATH=${PDV_NAVEGADOR}/node_modules;PDV_CHROMIUM=${PDV_CHROMIUM}")

    # The module packs as a package (it is never published).
    add_test(NAME cliente_web_paquete COMMAND ${PDV_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/navegador/paquete.js)
    set_tests_properties(cliente_web_paquete PROPERTIES LABELS unidad TIMEOUT 60)
  else()
    add_test(NAME navegador COMMAND sh -c "echo 'Prueba saltada: faltan node y npm'; exit 77")
    set_tests_properties(navegador PROPERTIES LABELS e2e SKIP_RETURN_CODE 77)
  endif()
endif()
