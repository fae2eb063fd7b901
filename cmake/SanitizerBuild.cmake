# Initial cache of the test build under AddressSanitizer and UndefinedBehaviorSanitizer:
#   cmake -S . -B build-asan -G Ninja -C cmake/SanitizerBuild.cmake
# Every target of ours, test doubles included, is instrumented; Qt, QCoro and OpenSSL are not.
set(velarin_sanitize "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")

# -Og rather than -O1: a quarter less compile time for the instrumented library code, with the same
# checks and readable stacks. Test code builds at -O0 anyway (tests/CMakeLists.txt).
set(CMAKE_BUILD_TYPE Debug CACHE STRING "")
# Line tables are all a sanitizer report needs for its stacks; full debug information only lengthens
# the build and its links.
set(CMAKE_CXX_FLAGS_DEBUG "-g1" CACHE STRING "")
set(CMAKE_CXX_FLAGS "-Og ${velarin_sanitize}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "${velarin_sanitize}" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "${velarin_sanitize}" CACHE STRING "")
set(CMAKE_MODULE_LINKER_FLAGS "${velarin_sanitize}" CACHE STRING "")

set(VELARIN_BUILD_TESTS ON CACHE BOOL "")
set(VELARIN_BUILD_BENCHMARKS OFF CACHE BOOL "")
set(VELARIN_BUILD_FUZZERS OFF CACHE BOOL "")
# No test runs the launcher or the screenshot tools; the library they share stays, for its tests.
set(VELARIN_BUILD_DEV_TOOLS OFF CACHE BOOL "")
# All cases of a test executable in one process (see VelarinTesting.cmake).
set(VELARIN_TEST_WHOLE_EXECUTABLES ON CACHE BOOL "")
