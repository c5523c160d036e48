add_library(zf_warnings INTERFACE)
target_compile_options(zf_warnings INTERFACE -Wall -Wextra)

if(WIN32)
  # Windows 10 and later; the wide-character Windows API throughout.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

if(ZF_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZF_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZF_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZF_SANITIZE must be empty, 'address' or 'thread'")
endif()

# ccache, when present, makes rebuilds in further build directories of the same tree cheap.
find_program(ZF_CCACHE ccache)
if(ZF_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                                  ${ZF_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
