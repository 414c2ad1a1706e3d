# The update channel's public key in a release build. It is derived at build
# time from the publisher's private key file, so that the program always
# trusts the key that signs its versions; the private key is read where it
# lies and never copied into the build folder or the cache (only its path is).
#
#   -DPUNTODEVENTA_CLAVE_PRIVADA=/ruta/clave-privada   the key of firmar-version clave
#   -DPUNTODEVENTA_PUBLICACION=ON                       refuse to build without it
#
# Without a private key the programs carry the development placeholder, which
# no signature matches: such a build never installs an update.
set(PUNTODEVENTA_CLAVE_PRIVADA "" CACHE FILEPATH
    "Publisher's private key file (made by firmar-version clave); the release build derives the public key from it")
option(PUNTODEVENTA_PUBLICACION "Release build: refuse to build without PUNTODEVENTA_CLAVE_PRIVADA" OFF)

if(PUNTODEVENTA_PUBLICACION AND NOT PUNTODEVENTA_CLAVE_PRIVADA)
  message(FATAL_ERROR "Una compilación de publicación necesita la clave privada del canal: "
                      "-DPUNTODEVENTA_CLAVE_PRIVADA=/ruta/clave-privada (la de firmar-version clave). "
                      "Sin ella el programa llevaría la clave de desarrollo y no aceptaría ninguna versión firmada.")
endif()

if(PUNTODEVENTA_CLAVE_PRIVADA)
  if(NOT EXISTS "${PUNTODEVENTA_CLAVE_PRIVADA}")
    message(FATAL_ERROR "No existe la clave privada PUNTODEVENTA_CLAVE_PRIVADA=${PUNTODEVENTA_CLAVE_PRIVADA}")
  endif()
  if(PUNTODEVENTA_CLAVE_ACTUALIZACION)
    message(WARNING "PUNTODEVENTA_CLAVE_ACTUALIZACION no se usa: la clave sale de PUNTODEVENTA_CLAVE_PRIVADA")
  endif()
  # firmar-version checks that the key signs what its public half verifies,
  # refuses the placeholder, and writes only the public half.
  set(pdv_clave_fuente ${CMAKE_BINARY_DIR}/clave_de_publicacion.cpp)
  add_custom_command(
    OUTPUT ${pdv_clave_fuente}
    COMMAND firmar-version publica "${PUNTODEVENTA_CLAVE_PRIVADA}" ${pdv_clave_fuente}
    DEPENDS firmar-version "${PUNTODEVENTA_CLAVE_PRIVADA}"
    COMMENT "Clave pública de la publicación, de la clave privada")
  # The executables' own definition comes before the library's placeholder.
  target_sources(corvel PRIVATE ${pdv_clave_fuente})
  target_sources(puntodeventa PRIVATE ${pdv_clave_fuente})
endif()
