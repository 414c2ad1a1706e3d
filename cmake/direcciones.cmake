# The addresses a release carries: the update channel and the two cloud
# origins. A register checks the channel every night, so a release must name
# one that can exist: https, and no host under a name reserved for examples
# (RFC 2606: .example, .invalid, .test, .localhost), which development builds
# keep as their placeholder.
#
# Included by CMakeLists.txt, and run by scripts/publicar.sh before it builds:
#   cmake -DCANAL=URL -DNUBE=ORIGEN -DNUBE_RESPALDO=ORIGEN -P cmake/direcciones.cmake
# which writes the reasons, one per line, before "CMake Error" and exits with 1.

# Sets <salida> to the reason `valor` cannot be a release address, or to "".
# `tipo` is "canal" (a path may follow) or "origen" (scheme, host and port only,
# as a browser writes it in Origin).
function(pdv_direccion_de_publicacion salida tipo valor)
  set(motivo "")
  if(tipo STREQUAL "origen")
    set(forma "^https://([a-z0-9.-]+)(:[0-9]+)?$")
    set(como "https://nombre[:puerto], en minúsculas, sin ruta ni barra final")
  else()
    set(forma "^https://([a-z0-9.-]+)(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
    set(como "https://nombre[:puerto]/ruta, con el nombre en minúsculas")
  endif()
  if(NOT valor MATCHES "${forma}")
    set(motivo "\"${valor}\" no es una dirección de publicación (${como})")
  elseif(CMAKE_MATCH_1 MATCHES "(^|\\.)(example|invalid|test|localhost)\\.?$")
    set(motivo "\"${valor}\" es una dirección de ejemplo, que no existe")
  endif()
  set(${salida} "${motivo}" PARENT_SCOPE)
endfunction()

# Sets <salida> to one line per address that cannot go in a release, or to "".
function(pdv_motivos_de_publicacion salida canal nube respaldo)
  pdv_direccion_de_publicacion(m_canal canal "${canal}")
  pdv_direccion_de_publicacion(m_nube origen "${nube}")
  pdv_direccion_de_publicacion(m_respaldo origen "${respaldo}")
  set(errores "")
  if(m_canal)
    string(APPEND errores "\n  canal de actualizaciones: ${m_canal}")
  endif()
  if(m_nube)
    string(APPEND errores "\n  nube: ${m_nube}")
  endif()
  if(m_respaldo)
    string(APPEND errores "\n  nube de respaldo: ${m_respaldo}")
  endif()
  set(${salida} "${errores}" PARENT_SCOPE)
endfunction()

set(pdv_titulo_de_direcciones "Una publicación necesita direcciones que existan:")
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pdv_motivos_de_publicacion(errores "${CANAL}" "${NUBE}" "${NUBE_RESPALDO}")
  if(errores)
    # Plain lines for the script, then the failure that sets the exit status.
    message(NOTICE "${pdv_titulo_de_direcciones}${errores}")
    message(FATAL_ERROR "")
  endif()
endif()
