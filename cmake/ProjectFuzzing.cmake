# libFuzzer targets. They are built with clang++ directly (they need clang's
# fuzzer runtime, not the project's compiler), in plain native builds only.
# The target `fuzz` builds every fuzzer and runs each, side by side, for
# PROJECT_FUZZ_SECONDS over its committed seeds and a working corpus in the
# build folder.

if(NOT TARGET fuzz)
  add_custom_target(fuzz)
endif()
set(PROJECT_FUZZ_SECONDS 60 CACHE STRING "How long `fuzz` runs each fuzzer (s)")
if(NOT CMAKE_CROSSCOMPILING AND NOT PROJECT_SANITIZE)
  find_program(PROJECT_CLANGXX NAMES clang++ clang++-14)
endif()

# project_add_fuzzer(name SOURCES ... [INCLUDES dir...] [DEPENDS file...]
#                    CORPUS dir)
function(project_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  if(CMAKE_CROSSCOMPILING OR PROJECT_SANITIZE)
    return()
  endif()
  if(NOT PROJECT_CLANGXX)
    message(STATUS "clang++ not found: no ${name}")
    return()
  endif()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}-libfuzzer)
  list(TRANSFORM F_INCLUDES PREPEND -I OUTPUT_VARIABLE include_flags)
  add_custom_command(OUTPUT ${exe}
      COMMAND ${PROJECT_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra -Werror
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          ${include_flags} ${F_SOURCES} -o ${exe}
      DEPENDS ${F_SOURCES} ${F_DEPENDS}
      COMMENT "Building ${name} with clang++ and libFuzzer"
      VERBATIM)
  add_custom_target(${name} DEPENDS ${exe})

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_custom_target(${name}_run
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${exe} -max_total_time=${PROJECT_FUZZ_SECONDS} -print_final_stats=1
          -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${work} ${F_CORPUS}
      DEPENDS ${name}
      VERBATIM)
  add_dependencies(fuzz ${name}_run)
endfunction()
