# ZF_BUILD_FUZZ: the libFuzzer targets in fuzz/, built with clang. Every library of src/ is then
# instrumented for coverage and checked by ASan and UBSan, so the fuzzers see into them.
if(NOT ZF_BUILD_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZF_BUILD_FUZZ needs clang (for example -DCMAKE_CXX_COMPILER=clang++-16)")
endif()
if(NOT ZF_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZF_BUILD_FUZZ brings its own sanitizers; leave ZF_SANITIZE empty")
endif()
# As recommended for libFuzzer: -O1 with line tables, for a quick build and readable reports.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only when __cpp_concepts reaches 202002L; clang 16 to 18
# implement what it relies on but still report 201907L.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
