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

# Sanitizer builds exist to run the tests, and instrumented code at -O2 -g costs three to four
# times the compile time of -O1 with line tables only, which keeps every report symbolised.
if(NOT ZF_SANITIZE STREQUAL "" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()

# zf_test_code: compile options for the code of the tests themselves (not the code they test).
# Test files are mostly GoogleTest macros and fixtures, whose optimisation buys nothing at run
# time but dominates the build; line tables keep failures and sanitizer reports readable.
add_library(zf_test_code INTERFACE)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(ZF_SANITIZE STREQUAL "")
    target_compile_options(zf_test_code INTERFACE -O1 -g1)
  else()
    target_compile_options(zf_test_code INTERFACE -O0 -g1)
  endif()
endif()

# ccache, when present, makes rebuilds in further build directories of the same tree cheap.
find_program(ZF_CCACHE ccache)
if(ZF_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                                  ${ZF_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
