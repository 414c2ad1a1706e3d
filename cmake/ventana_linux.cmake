# The window of window mode on Linux: a module of its own, linked with GTK 3
# and WebKitGTK 4.1, that puntodeventa opens only when it shows the window
# (src/anfitriones/anfitrion_linux.cpp). The print service never loads it.
if(NOT WIN32)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  # Named puntodeventa-ventana.so, beside the executables.
  add_library(puntodeventa-ventana MODULE
    ${CMAKE_SOURCE_DIR}/src/anfitriones/anfitrion_gtk_linux.cpp
    # The few portable pieces the module's errors need, built into it: the
    # program's own copies are not exported to it.
    ${CMAKE_SOURCE_DIR}/src/base/error.cpp
    ${CMAKE_SOURCE_DIR}/src/base/formato.cpp
    ${CMAKE_SOURCE_DIR}/src/base/unicode.cpp)
  set_target_properties(puntodeventa-ventana PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(puntodeventa-ventana PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(puntodeventa-ventana PRIVATE PkgConfig::WEBKITGTK)
  # Every symbol resolved when it is built, not when the cashier opens it
  # (sanitizer builds leave theirs to the executable).
  if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    target_link_options(puntodeventa-ventana PRIVATE -Wl,-z,defs)
  endif()
  add_dependencies(puntodeventa puntodeventa-ventana)

  # The guard inside WebKit's page processes, in a folder of its own beside
  # the window module (WebKit loads every module of that folder).
  pkg_check_modules(WEBKITEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_library(puntodeventa-guardia MODULE ${CMAKE_SOURCE_DIR}/src/anfitriones/guardia_web_linux.cpp)
  set_target_properties(puntodeventa-guardia PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/puntodeventa-extensiones
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(puntodeventa-guardia PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(puntodeventa-guardia PRIVATE PkgConfig::WEBKITEXT)
  # WebKit's page process has no sanitizer runtime to resolve against.
  target_compile_options(puntodeventa-guardia PRIVATE -fno-sanitize=all)
  target_link_options(puntodeventa-guardia PRIVATE -fno-sanitize=all -Wl,-z,defs)
  add_dependencies(puntodeventa-ventana puntodeventa-guardia)
endif()
