# Cross-compiling zorvik-feeder for 64-bit Windows with Debian's mingw-w64 (POSIX thread model,
# needed for std::thread and std::mutex). Programs built with it run on the build machine under
# wine, so ctest can run the test executables directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZF_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZF_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZF_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZF_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw-w64 sysroot and from ZF_WINDOWS_PREFIX (the
# cross-built libcurl, simdjson, fmt and GoogleTest); programs from the host.
set(ZF_WINDOWS_PREFIX "" CACHE PATH "Prefix of the libraries cross-built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZF_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${ZF_MINGW_TRIPLE} ${ZF_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Prefer static archives so that the executables import system DLLs only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)

# One statically linked executable: the C and C++ runtimes and winpthreads inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZF_WINE NAMES wine wine64)
if(ZF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZF_WINE})
endif()

# zlib from libz-mingw-w64-dev as the static archive (its import library would need zlib1.dll).
set(ZLIB_LIBRARY /usr/${ZF_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "" FORCE)
set(ZLIB_LIBRARY_RELEASE /usr/${ZF_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "" FORCE)
set(ZLIB_INCLUDE_DIR /usr/${ZF_MINGW_TRIPLE}/include CACHE PATH "")
