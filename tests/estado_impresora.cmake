# The status tests run the printer simulator.
if(TARGET estado_impresora_linux_e2e_test)
  target_compile_definitions(estado_impresora_linux_e2e_test PRIVATE
    PDV_SIMULADOR_IMPRESORA="$<TARGET_FILE:simulador-impresora>")
  add_dependencies(estado_impresora_linux_e2e_test simulador-impresora)
endif()
