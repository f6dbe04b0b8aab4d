# libFuzzer targets. They are built with clang++ directly (they need clang's
# fuzzer runtime, not the project's compiler), in plain native builds only.
# The target `fuzz` builds every fuzzer and runs each, side by side, over its
# committed seeds and a working corpus in the build folder: a fixed seed and
# a fixed number of runs per target, so a run is repeatable and the whole
# step stays within about three minutes. PROJECT_FUZZ_RUNS (FUZZ_RUNS in the
# test command) replaces every target's run count for a longer run by hand;
# PROJECT_FUZZ_MAX_SECONDS only caps a target that runs far slower than
# planned.

if(NOT TARGET fuzz)
  add_custom_target(fuzz)
endif()
set(PROJECT_FUZZ_RUNS "" CACHE STRING
    "Runs per fuzzer for `fuzz` (empty: each target's own count)")
set(PROJECT_FUZZ_MAX_SECONDS 360 CACHE STRING "Cap on one fuzzer's run time (s)")
set(PROJECT_FUZZ_SEED 1 CACHE STRING "libFuzzer -seed of every fuzzer")
if(NOT CMAKE_CROSSCOMPILING AND NOT PROJECT_SANITIZE)
  find_program(PROJECT_CLANGXX NAMES clang++ clang++-14)
endif()

# project_add_fuzzer(name SOURCES ... [INCLUDES dir...] [DEPENDS file...]
#                    [LIBS file-or-flag...] [RUNS n] CORPUS dir [DICT file])
# LIBS go on the link line as given (e.g. ${OPENSSL_CRYPTO_LIBRARY}); RUNS is
# the target's run count (default 20000).
function(project_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS;DICT" "SOURCES;INCLUDES;DEPENDS;LIBS" ${ARGN})
  if(CMAKE_CROSSCOMPILING OR PROJECT_SANITIZE)
    return()
  endif()
  if(NOT PROJECT_CLANGXX)
    message(STATUS "clang++ not found: no ${name}")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(PROJECT_FUZZ_RUNS)
    set(F_RUNS ${PROJECT_FUZZ_RUNS})
  endif()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}-libfuzzer)
  list(TRANSFORM F_INCLUDES PREPEND -I OUTPUT_VARIABLE include_flags)
  add_custom_command(OUTPUT ${exe}
      COMMAND ${PROJECT_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra -Werror
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          ${include_flags} ${F_SOURCES} ${F_LIBS} -o ${exe}
      DEPENDS ${F_SOURCES} ${F_DEPENDS}
      COMMENT "Building ${name} with clang++ and libFuzzer"
      VERBATIM)
  add_custom_target(${name} DEPENDS ${exe})

  set(dict_flag "")
  if(F_DICT)
    set(dict_flag -dict=${F_DICT})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_custom_target(${name}_run
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${exe} -seed=${PROJECT_FUZZ_SEED} -runs=${F_RUNS}
          -max_total_time=${PROJECT_FUZZ_MAX_SECONDS} -print_final_stats=1
          ${dict_flag} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${work} ${F_CORPUS}
      DEPENDS ${name}
      VERBATIM)
  add_dependencies(fuzz ${name}_run)
endfunction()
