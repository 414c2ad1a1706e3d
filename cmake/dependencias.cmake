# Libraries, all from Debian. pdv_dependencias carries them to every target.
add_library(pdv_dependencias INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(pdv_dependencias INTERFACE Threads::Threads)
target_compile_definitions(pdv_dependencias INTERFACE BOOST_URL_NO_LIB BOOST_ALL_NO_LIB)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Header-only libraries of the build machine, through a folder that holds
  # only them (never /usr/include itself).
  set(PDV_CABECERAS ${CMAKE_BINARY_DIR}/cabeceras)
  file(MAKE_DIRECTORY ${PDV_CABECERAS})
  foreach(d boost nlohmann)
    if(NOT EXISTS ${PDV_CABECERAS}/${d})
      file(CREATE_LINK /usr/include/${d} ${PDV_CABECERAS}/${d} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(pdv_dependencias SYSTEM INTERFACE ${PDV_CABECERAS})
  target_compile_definitions(pdv_dependencias INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                                                        NOMINMAX WIN32_LEAN_AND_MEAN SODIUM_STATIC)
  target_link_options(pdv_dependencias INTERFACE -static)
  # libsodium built for Windows from Debian's source (scripts/libsodium-windows.sh).
  set(PUNTODEVENTA_SODIUM_WINDOWS "/var/cache/puntodeventa/libsodium-mingw" CACHE PATH
      "Prefix of libsodium built with mingw-w64")
  if(EXISTS ${PUNTODEVENTA_SODIUM_WINDOWS}/lib/libsodium.a)
    target_include_directories(pdv_dependencias SYSTEM INTERFACE ${PUNTODEVENTA_SODIUM_WINDOWS}/include)
    target_link_libraries(pdv_dependencias INTERFACE ${PUNTODEVENTA_SODIUM_WINDOWS}/lib/libsodium.a)
  endif()
  target_link_libraries(pdv_dependencias INTERFACE ws2_32 mswsock winhttp crypt32 shell32 ole32)
else()
  find_package(PkgConfig REQUIRED)
  # libsodium linked in: only the update run uses it.
  pkg_check_modules(SODIUM REQUIRED libsodium)
  find_library(SODIUM_ESTATICA NAMES libsodium.a HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
  target_include_directories(pdv_dependencias SYSTEM INTERFACE ${SODIUM_INCLUDE_DIRS})
  target_link_libraries(pdv_dependencias INTERFACE ${SODIUM_ESTATICA})
  # libcurl and libcups are opened at run time by the code that needs them
  # (src/plataforma/biblioteca_linux.h); only their headers are used here.
  pkg_check_modules(CURL REQUIRED libcurl)
  target_include_directories(pdv_dependencias SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
  find_program(CUPS_CONFIG cups-config REQUIRED)
  execute_process(COMMAND ${CUPS_CONFIG} --libs OUTPUT_VARIABLE CUPS_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(CUPS_LIBS)
  # The C++ runtime linked in: only the pages the program uses are loaded,
  # which keeps the resident memory of the print service small.
  target_link_options(pdv_dependencias INTERFACE -static-libstdc++ -static-libgcc -Wl,--as-needed)
endif()
