# Cross-building the 32-bit Windows (i686) program with Debian's MinGW-w64,
# the -posix thread model, for stations whose VISA is a 32-bit VISA32.dll.
# SSE2 floating point (every CPU that runs Windows 7 has it): the elapsed
# seconds and rates are computed in the same double precision as on x64,
# not in the x87 unit's extended precision. Programs run through Wine's
# 32-bit loader (Debian's wine32:i386), in the build tree's own prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(q7_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${q7_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${q7_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${q7_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${q7_triple}-windres)
set(CMAKE_AR ${q7_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${q7_triple}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${q7_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(Q7_WINE NAMES wine)
if(Q7_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all ${Q7_WINE})
endif()
