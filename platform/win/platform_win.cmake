# On Windows the platform layer calls the system: WinInet, the ANSI code page,
# the shell and the window manager, instead of libcurl, ICU and Qt stand-ins.
get_target_property(platform_sources platform SOURCES)
list(REMOVE_ITEM platform_sources AnsiCodePage.cpp WinInetCurl.cpp SocketWait.cpp Shell.cpp
  SingleInstance.cpp Windows.cpp)
list(APPEND platform_sources
  win/AnsiCodePage.cpp win/WinInet.cpp WinInetTesting.h win/Shell.cpp win/SingleInstance.cpp win/Windows.cpp)
set_target_properties(platform PROPERTIES SOURCES "${platform_sources}")
target_link_libraries(platform PRIVATE wininet shell32 user32)
