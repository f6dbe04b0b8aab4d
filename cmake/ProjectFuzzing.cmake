# libFuzzer targets. They are built with clang directly (they need clang's
# fuzzer runtime, not the project's compiler), in plain native builds only.
# The target `fuzz` builds every fuzzer and runs each, side by side, over its
# committed seeds and a working corpus in the build folder: a fixed seed and
# a fixed number of runs per target, so a run is repeatable and the whole
# step stays within about three minutes. PROJECT_FUZZ_RUNS (FUZZ_RUNS in the
# test command) replaces every target's run count for a longer run by hand;
# PROJECT_FUZZ_MAX_SECONDS only caps a target that runs far slower than
# planned.
#
# Every fuzzer also has a replay test, <name>_replay, in every build with
# tests (sanitizer and ARM builds included): a plain driver without libFuzzer
# that feeds the target's seeds and the files of its regress folder (crash
# inputs, kept once fixed) through the same checks.
#
# A new target is one project_add_fuzzer call in the fuzz/CMakeLists.txt of
# the code it reads (LINK camsec_fuzz for camsec's layers), its source with
# LLVMFuzzerTestOneInput, a folder of seeds and an empty regress/<name>/
# (a .gitkeep keeps it in git).

if(NOT TARGET fuzz)
  add_custom_target(fuzz)
endif()
set(PROJECT_FUZZ_RUNS "" CACHE STRING
    "Runs per fuzzer for `fuzz` (empty: each target's own count)")
set(PROJECT_FUZZ_MAX_SECONDS 360 CACHE STRING "Cap on one fuzzer's run time (s)")
set(PROJECT_FUZZ_SEED 1 CACHE STRING "libFuzzer -seed of every fuzzer")
set(PROJECT_FUZZ_BUILD OFF)
if(NOT CMAKE_CROSSCOMPILING AND NOT PROJECT_SANITIZE)
  find_program(PROJECT_CLANGXX NAMES clang++ clang++-14)
  find_program(PROJECT_CLANG NAMES clang clang-14)
  if(PROJECT_CLANGXX AND PROJECT_CLANG)
    set(PROJECT_FUZZ_BUILD ON)
  else()
    message(STATUS "clang not found: no libFuzzer targets (their replay tests stay)")
  endif()
endif()

# Every fuzzer's code, its libraries' included, is built with these.
set(PROJECT_FUZZ_FLAGS -g -O1 -Wall -Wextra -Werror
    -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Compiler flags that give what the targets give their own sources: include
# folders (except the compiler's own /usr/include, which must stay last in
# clang's search for libstdc++'s #include_next) and definitions, as
# generator expressions.
function(_project_fuzz_usage_flags out)
  set(flags "")
  foreach(t IN LISTS ARGN)
    set(inc "$<FILTER:$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>")
    set(def "$<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>")
    list(APPEND flags
        "$<$<BOOL:${inc}>:-I$<JOIN:${inc},$<SEMICOLON>-I>>"
        "$<$<BOOL:${def}>:-D$<JOIN:${def},$<SEMICOLON>-D>>")
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# project_fuzz_library(name TARGETS target... [LIBS file-or-flag...])
# Compiles the C and C++ sources of the targets once with clang for
# libFuzzer into the static archive of the custom target `name`, each source
# with its target's include folders and definitions (and its own). Fuzzers
# name it in LINK; LIBS (outside libraries) come after it on their link
# line. Their replay tests link the targets themselves.
function(project_fuzz_library name)
  cmake_parse_arguments(L "" "" "TARGETS;LIBS" ${ARGN})
  set_property(GLOBAL PROPERTY PROJECT_FUZZ_${name}_TARGETS ${L_TARGETS})
  if(NOT PROJECT_FUZZ_BUILD)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  set(objects "")
  foreach(t IN LISTS L_TARGETS)
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    _project_fuzz_usage_flags(usage ${t})
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.(c|cpp)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      get_source_file_property(defs ${path} TARGET_DIRECTORY ${t} COMPILE_DEFINITIONS)
      set(own "")
      if(defs)
        list(TRANSFORM defs PREPEND -D OUTPUT_VARIABLE own)
      endif()
      if(path MATCHES "\\.c$")
        set(compile ${PROJECT_CLANG} -std=gnu11)
      else()
        set(compile ${PROJECT_CLANGXX} -std=c++17)
      endif()
      cmake_path(GET path FILENAME file)
      set(obj ${dir}/${t}/${file}.o)
      add_custom_command(OUTPUT ${obj}
          COMMAND ${compile} ${PROJECT_FUZZ_FLAGS} -fsanitize=fuzzer-no-link ${usage} ${own}
              -MD -MF ${obj}.d -c ${path} -o ${obj}
          DEPFILE ${obj}.d
          DEPENDS ${path}
          COMMENT "Building ${file} for libFuzzer"
          COMMAND_EXPAND_LISTS
          VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
  endforeach()
  set(archive ${dir}/lib${name}.a)
  add_custom_command(OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
      COMMAND ${CMAKE_AR} qc ${archive} ${objects}
      COMMAND ${CMAKE_RANLIB} ${archive}
      DEPENDS ${objects}
      COMMENT "Archiving ${name} for libFuzzer"
      VERBATIM)
  add_custom_target(${name} DEPENDS ${archive})
  _project_fuzz_usage_flags(usage ${L_TARGETS})
  set_property(GLOBAL PROPERTY PROJECT_FUZZ_${name}_ARCHIVE ${archive})
  set_property(GLOBAL PROPERTY PROJECT_FUZZ_${name}_FLAGS "${usage}")
  set_property(GLOBAL PROPERTY PROJECT_FUZZ_${name}_LIBS "${L_LIBS}")
endfunction()

# project_add_fuzzer(name SOURCES file... [LINK fuzz-library...]
#                    [INCLUDES dir...] [DEPENDS file...] [LIBS file-or-flag...]
#                    [RUNS n] CORPUS dir [DICT file] [REGRESS dir])
# SOURCES are the target's own (LLVMFuzzerTestOneInput); the code under test
# comes from LINK, libraries of project_fuzz_library, or is listed among
# SOURCES. LIBS go on the link line as given (e.g. ${OPENSSL_CRYPTO_LIBRARY});
# RUNS is the target's run count (default 20000); REGRESS is the folder of
# crash inputs (default regress/<name> beside the target's CMakeLists.txt).
function(project_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS;DICT;REGRESS" "SOURCES;INCLUDES;DEPENDS;LIBS;LINK" ${ARGN})
  if(NOT F_REGRESS)
    set(F_REGRESS ${CMAKE_CURRENT_SOURCE_DIR}/regress/${name})
  endif()
  set(link_targets "")
  foreach(lib IN LISTS F_LINK)
    get_property(targets GLOBAL PROPERTY PROJECT_FUZZ_${lib}_TARGETS)
    if(NOT targets)
      message(FATAL_ERROR "${name}: no project_fuzz_library ${lib} (declare it first)")
    endif()
    list(APPEND link_targets ${targets})
  endforeach()

  if(BUILD_TESTING)
    add_executable(${name}_replay ${PROJECT_SOURCE_DIR}/testsupport/fuzz_replay.cpp ${F_SOURCES})
    target_include_directories(${name}_replay PRIVATE ${F_INCLUDES})
    target_link_libraries(${name}_replay PRIVATE ${link_targets} ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS} ${F_REGRESS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT ${PROJECT_TEST_TIMEOUT}
        LABELS fuzz_replay)
  endif()

  if(NOT PROJECT_FUZZ_BUILD)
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
  set(archives "")
  set(usage "")
  set(libs "")
  foreach(lib IN LISTS F_LINK)
    get_property(archive GLOBAL PROPERTY PROJECT_FUZZ_${lib}_ARCHIVE)
    get_property(flags GLOBAL PROPERTY PROJECT_FUZZ_${lib}_FLAGS)
    get_property(lib_libs GLOBAL PROPERTY PROJECT_FUZZ_${lib}_LIBS)
    list(APPEND archives ${archive})
    list(APPEND usage ${flags})
    list(APPEND libs ${lib_libs})
  endforeach()
  # With one source the compiler lists the headers it read; with more,
  # DEPENDS names them.
  set(depfile "")
  set(depfile_flags "")
  list(LENGTH F_SOURCES n_sources)
  if(n_sources EQUAL 1)
    set(depfile DEPFILE ${exe}.d)
    set(depfile_flags -MD -MF ${exe}.d)
  endif()
  add_custom_command(OUTPUT ${exe}
      COMMAND ${PROJECT_CLANGXX} -std=c++17 ${PROJECT_FUZZ_FLAGS} -fsanitize=fuzzer
          ${include_flags} ${usage} ${depfile_flags} ${F_SOURCES}
          -Wl,--start-group ${archives} -Wl,--end-group ${libs} ${F_LIBS} -o ${exe}
      ${depfile}
      DEPENDS ${F_SOURCES} ${F_DEPENDS} ${archives}
      COMMENT "Building ${name} with clang++ and libFuzzer"
      COMMAND_EXPAND_LISTS
      VERBATIM)
  add_custom_target(${name} DEPENDS ${exe})
  if(F_LINK)
    add_dependencies(${name} ${F_LINK})
  endif()

  set(dict_flag "")
  if(F_DICT)
    set(dict_flag -dict=${F_DICT})
  endif()
  # What the code under test prints is discarded (-close_fd_mask=3);
  # libFuzzer's lines and sanitizer reports still show.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_custom_target(${name}_run
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${exe} -seed=${PROJECT_FUZZ_SEED} -runs=${F_RUNS}
          -max_total_time=${PROJECT_FUZZ_MAX_SECONDS} -print_final_stats=1 -close_fd_mask=3
          ${dict_flag} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${work} ${F_CORPUS}
      DEPENDS ${name}
      COMMENT "Fuzzing ${name}: -seed=${PROJECT_FUZZ_SEED} -runs=${F_RUNS}"
      VERBATIM)
  add_dependencies(fuzz ${name}_run)
endfunction()
