# zf_library(<name> [DEPS <targets>...])
# One library per source directory, made of every .cpp file in it. A directory that holds
# only headers becomes an interface library.
function(zf_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zf_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The simulators the tests start: those built here, or the programs named by these (for a build
# without the simulators, such as the Windows one, or to test against other builds of them).
set(ZF_FALCON_SIM_BIN "" CACHE FILEPATH "falcon-sim for the tests (default: the one built here)")
set(ZF_ZORVIK_SIM_BIN "" CACHE FILEPATH "zorvik-sim for the tests (default: the one built here)")

# zf_test_dir(<dir> [LIBS <targets>...] [LABELS <labels>...] [WINDOWS_SKIP <files>...])
# One GoogleTest executable per test directory, made of every *.cpp file in it. Files named
# *_windows_test.cpp are built for Windows only; WINDOWS_SKIP names the files (in `dir`) that the
# Windows build leaves out.
function(zf_test_dir dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;WINDOWS_SKIP" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(WIN32)
    foreach(skipped ${ARG_WINDOWS_SKIP})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${skipped})
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows_test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe "${dir}")
  set(exe "${exe}_tests")
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} zf_test_support GTest::gmock_main zf_warnings
                                       zf_test_code)
  target_compile_definitions(${exe} PRIVATE
    ZF_FEEDER_BIN="$<TARGET_FILE:zorvik-feeder>"
    ZF_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ZF_FALCON_SIM_BIN)
    target_compile_definitions(${exe} PRIVATE ZF_FALCON_SIM_BIN="${ZF_FALCON_SIM_BIN}")
  elseif(TARGET falcon-sim)
    target_compile_definitions(${exe} PRIVATE ZF_FALCON_SIM_BIN="$<TARGET_FILE:falcon-sim>")
  elseif(ZF_SIMULATOR_DIR)
    target_compile_definitions(${exe} PRIVATE
      ZF_FALCON_SIM_BIN="${ZF_SIMULATOR_DIR}/falcon_sim/falcon-sim")
  endif()
  if(ZF_ZORVIK_SIM_BIN)
    target_compile_definitions(${exe} PRIVATE ZF_ZORVIK_SIM_BIN="${ZF_ZORVIK_SIM_BIN}")
  elseif(TARGET zorvik-sim)
    target_compile_definitions(${exe} PRIVATE ZF_ZORVIK_SIM_BIN="$<TARGET_FILE:zorvik-sim>")
  elseif(ZF_SIMULATOR_DIR)
    target_compile_definitions(${exe} PRIVATE
      ZF_ZORVIK_SIM_BIN="${ZF_SIMULATOR_DIR}/zorvik_sim/zorvik-sim")
  endif()
  add_test(NAME ${exe} COMMAND ${exe})
  set_tests_properties(${exe} PROPERTIES TIMEOUT 600 LABELS "${ARG_LABELS}")
endfunction()
