# Compiler settings shared by every target of the project.

option(PROJECT_WERROR "Treat warnings in our own code as errors" ON)
set(PROJECT_SANITIZE "" CACHE STRING
    "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

add_compile_options(-Wall -Wextra -ffp-contract=off)
if(PROJECT_WERROR)
  add_compile_options(-Werror)
endif()

if(PROJECT_SANITIZE)
  add_compile_options(-fsanitize=${PROJECT_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PROJECT_SANITIZE})
endif()

# Benchmarks are native only: they compare against host libraries.
if(CMAKE_CROSSCOMPILING OR PROJECT_SANITIZE)
  set(_bench_default OFF)
else()
  find_package(benchmark QUIET)
  set(_bench_default ${benchmark_FOUND})
endif()
option(PROJECT_BUILD_BENCH "Build the Google Benchmark programs" ${_bench_default})

# Libraries export only what is marked for export.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Target is 32-bit ARM when true; record sizes quoted for the camera are
# asserted only there.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PROJECT_TARGET_32BIT ON)
else()
  set(PROJECT_TARGET_32BIT OFF)
endif()

# Security-device defaults of a build. camsec uses them when its
# configuration file has no value; the software security device starts
# provisioned with the same ones.
set(CAMSEC_DEFAULT_PIN "12345678" CACHE STRING
    "Built-in user and administrator PIN (8 digits)")
set(CAMSEC_DEFAULT_DEV_AUTH_KEY "31323334353637383132333435363738" CACHE STRING
    "Built-in device-authentication key (32 hex digits)")
