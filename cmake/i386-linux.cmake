# 32-bit x86 Linux programs, linked statically so that qemu-i386 runs them on a 64-bit kernel
# (packages g++-multilib and qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
