# cmake -DOBJDUMP=... -DLIBRARY=file -DEXPECTED=soname -P check_soname.cmake
# Fails unless the shared library's SONAME is EXPECTED.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
if(NOT out MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
string(STRIP "${CMAKE_MATCH_1}" soname)
if(NOT soname STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY}: SONAME ${soname}, expected ${EXPECTED}")
endif()
