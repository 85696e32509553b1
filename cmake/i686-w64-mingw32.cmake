# 32-bit Windows with Debian's mingw-w64 cross compiler (package g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

find_program(CMAKE_CXX_COMPILER NAMES i686-w64-mingw32-g++)
find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool)
find_program(CMAKE_OBJDUMP NAMES i686-w64-mingw32-objdump)
find_program(CMAKE_RC_COMPILER NAMES i686-w64-mingw32-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_DLLTOOL OR NOT CMAKE_OBJDUMP OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "i686-w64-mingw32 cross tools not found: install g++-mingw-w64-i686")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
