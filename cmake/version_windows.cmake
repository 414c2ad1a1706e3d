# The version resource of the Windows programs (what Explorer's Properties
# show). Windows wants four numbers; PUNTODEVENTA_VERSION may carry letters
# ("1.0-beta"), so each of its first four parts gives its leading digits, or 0.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

string(REPLACE "." ";" pdv_partes "${PUNTODEVENTA_VERSION}")
set(PDV_VERSION_NUMERICA "")
foreach(i RANGE 3)
  set(n 0)
  list(LENGTH pdv_partes cuantas)
  if(i LESS cuantas)
    list(GET pdv_partes ${i} parte)
    # Each number is 16 bits: a longer one is held at the largest.
    if(parte MATCHES "^0*([0-9]+)")
      set(n ${CMAKE_MATCH_1})
      string(LENGTH "${n}" cifras)
      if(cifras GREATER 5 OR n GREATER 65535)
        set(n 65535)
      endif()
    endif()
  endif()
  list(APPEND PDV_VERSION_NUMERICA ${n})
endforeach()
string(REPLACE ";" "," pdv_version_comas "${PDV_VERSION_NUMERICA}")
# "a.b.c.d", as NSIS's VIProductVersion takes it.
string(REPLACE ";" "." PDV_VERSION_NUMERICA "${PDV_VERSION_NUMERICA}")

# Gives `objetivo` a version resource with its file name and description.
function(pdv_recurso_de_version objetivo descripcion)
  set(pdv_descripcion "${descripcion}")
  set(pdv_interno "${objetivo}")
  set(pdv_archivo "${objetivo}.exe")
  set(rc ${CMAKE_BINARY_DIR}/recursos/${objetivo}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${objetivo} PRIVATE ${rc})
endfunction()
