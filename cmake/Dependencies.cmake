# Every third-party library comes from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(simdjson REQUIRED)
if(WIN32)
  # The Windows build links the static libraries that scripts/build-windows.sh cross-builds
  # (libcurl with Schannel and zlib); their CMake packages carry the system libraries they need.
  find_package(CURL REQUIRED CONFIG)
  add_library(zf_curl INTERFACE)
  target_link_libraries(zf_curl INTERFACE CURL::libcurl)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  add_library(zf_curl INTERFACE)
  target_link_libraries(zf_curl INTERFACE PkgConfig::CURL)
endif()

# The Windows build has the program and the unit tests that need no HTTP server; the
# simulators and the suites that use them are Linux programs (see tests/CMakeLists.txt).
if(NOT WIN32 AND (ZF_BUILD_TESTS OR ZF_BUILD_TOOLS OR ZF_BUILD_BENCH))
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json REQUIRED)
  # httplib's shared library is built with OpenSSL, zlib and brotli; its header needs the same macros.
  add_library(zf_httplib INTERFACE)
  target_link_libraries(zf_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
if(ZF_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZF_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
