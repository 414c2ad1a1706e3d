# The layers of src/, from the bottom up: a file may include headers of its own
# folder and of layers below it, never above it nor beside it. Files at the
# top of src/ (start-up) may include any layer.
#
# Run by the tests as "cmake -DRAIZ=<src> -P capas.cmake"; it lists every
# include that breaks the rule and fails when there is one.
set(PDV_CAPAS
  "base"
  "plataforma"
  "impresion,sucursal,actualizacion"
  "servicio,ventana"
  "anfitriones")

if(NOT DEFINED RAIZ)
  message(FATAL_ERROR "Uso: cmake -DRAIZ=<carpeta src> -P capas.cmake")
endif()

# Rank of each folder; the top of src/ ranks above every layer.
set(nivel 0)
foreach(fila IN LISTS PDV_CAPAS)
  string(REPLACE "," ";" carpetas "${fila}")
  foreach(c IN LISTS carpetas)
    set(rango_${c} ${nivel})
  endforeach()
  math(EXPR nivel "${nivel} + 1")
endforeach()
set(rango_ ${nivel})

file(GLOB_RECURSE fuentes RELATIVE ${RAIZ} ${RAIZ}/*.cpp ${RAIZ}/*.h)
set(faltas "")
foreach(f IN LISTS fuentes)
  get_filename_component(carpeta "${f}" DIRECTORY)
  if(NOT DEFINED rango_${carpeta})
    string(APPEND faltas "\n  ${f}: la carpeta «${carpeta}» no es una capa conocida")
    continue()
  endif()
  file(STRINGS ${RAIZ}/${f} incluidos REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(linea IN LISTS incluidos)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" h "${linea}")
    # A header without a folder is one of the same folder (or of the top).
    if(NOT h MATCHES "/")
      if(EXISTS ${RAIZ}/${carpeta}/${h})
        continue()
      endif()
      set(destino "")
    else()
      get_filename_component(destino "${h}" DIRECTORY)
    endif()
    if(NOT EXISTS ${RAIZ}/${h} AND NOT EXISTS ${RAIZ}/${carpeta}/${h})
      string(APPEND faltas "\n  ${f}: incluye \"${h}\", que no está en src/")
    elseif(NOT destino STREQUAL carpeta AND NOT rango_${destino} LESS rango_${carpeta})
      if(destino STREQUAL "")
        set(destino "el arranque")
      endif()
      string(APPEND faltas "\n  ${f}: incluye \"${h}\" (${destino} no está debajo de ${carpeta})")
    endif()
  endforeach()
endforeach()

if(faltas)
  message(FATAL_ERROR "Inclusiones que no bajan de capa:${faltas}")
endif()
list(LENGTH fuentes n)
message(STATUS "${n} archivos; toda inclusión baja de capa")
