# The window of window mode on Windows (src/anfitriones/anfitrion_windows.cpp): Win32 and
# COM from the system; WebView2Loader.dll is opened at run time from the
# program folder, so nothing of WebView2 is linked.
if(WIN32)
  target_link_libraries(pdv_nucleo PUBLIC user32 ole32 shell32)
endif()
