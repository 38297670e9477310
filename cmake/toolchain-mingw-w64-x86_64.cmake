# Cross-building the Windows (x64) program and simulator with Debian's
# MinGW-w64, the -posix thread model (the win32 model has no std::mutex).
# Programs built for Windows run on this machine through Wine, which CMake
# uses for build-time tools and ctest when it is installed: quietly, and in
# a Wine prefix of the build tree's own (`make test-windows` creates it
# before the tests run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(q7_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${q7_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${q7_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${q7_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${q7_triple}-windres)
set(CMAKE_AR ${q7_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${q7_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${q7_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(Q7_WINE NAMES wine wine64)
if(Q7_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all ${Q7_WINE})
endif()
