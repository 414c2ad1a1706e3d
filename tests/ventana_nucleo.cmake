# The stand-in window host and the window core on it (tests/ayuda/
# anfitrion_de_prueba.*, ventana_de_prueba.*) as a library for the tests of
# the window; other window tests may link it too.
add_library(pdv_ventana_de_prueba STATIC ${CMAKE_CURRENT_LIST_DIR}/ayuda/anfitrion_de_prueba.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/ayuda/ventana_de_prueba.cpp)
target_include_directories(pdv_ventana_de_prueba PUBLIC ${CMAKE_CURRENT_LIST_DIR}/ayuda)
target_link_libraries(pdv_ventana_de_prueba PUBLIC pdv_ayuda pdv_nucleo)
foreach(t ventana_test puente_test guardia_test conexion_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE pdv_ventana_de_prueba)
  endif()
endforeach()
