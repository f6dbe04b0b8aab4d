# Test helpers: every test program is a GoogleTest executable whose cases are
# registered one by one, each with a timeout so a hang fails the run.

include(CTest)

# Generous default: qemu-arm and the sanitizers are slow.
set(PROJECT_TEST_TIMEOUT 300 CACHE STRING "Default timeout (s) of one test case")

# A build with tests off needs neither GoogleTest nor the openssl program.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)

  add_library(project_testsupport INTERFACE)
  target_include_directories(project_testsupport INTERFACE
      ${PROJECT_SOURCE_DIR}/testsupport)
  target_link_libraries(project_testsupport INTERFACE GTest::gtest GTest::gtest_main
      Threads::Threads)

  # OpenSSL's command line is the peer of the interoperability tests, which
  # run it as OPENSSL_CLI_PROGRAM. A native test build requires it, so those
  # tests are never left out unnoticed; a cross build runs without it.
  find_program(OPENSSL_CLI_PROGRAM openssl)
  if(NOT OPENSSL_CLI_PROGRAM AND NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "The tests need the openssl program (Debian package "
        "openssl, which scripts/deps.sh test installs); set OPENSSL_CLI_PROGRAM "
        "to use another one, or configure with -DBUILD_TESTING=OFF.")
  endif()
endif()

# Test programs labelled "threaded" also join this target, so a
# ThreadSanitizer build can build just them (and run them with ctest -L threaded).
add_custom_target(threaded_tests)

# project_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                   [ENVIRONMENT VAR=value ...])
function(project_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${PROJECT_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} project_testsupport)
  # Tests that start child processes run them through PROJECT_EMULATOR
  # (qemu-arm in the ARM build, empty natively).
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  list(APPEND T_ENVIRONMENT "PROJECT_EMULATOR=${emulator}")
  set(props TIMEOUT ${T_TIMEOUT})
  if("threaded" IN_LIST T_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${props})
  # Discovery passes property values through a list and so splits an
  # environment of several variables; a script that CTest reads after the
  # discovered tests sets it whole.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(GENERATE OUTPUT ${env_script} CONTENT
"foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT [==[${T_ENVIRONMENT}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# project_check_exports(NAME LIBRARY target EXPECTED file...)
# Compares the dynamic symbols a shared library defines with the list in the
# expected files (one symbol per line, '#' comments, mangled names as nm shows
# them).
function(project_check_exports name)
  cmake_parse_arguments(T "" "LIBRARY" "EXPECTED" ${ARGN})
  add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND}
          -DNM=${CMAKE_NM}
          -DLIBRARY=$<TARGET_FILE:${T_LIBRARY}>
          "-DEXPECTED=${T_EXPECTED}"
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 60)
endfunction()
