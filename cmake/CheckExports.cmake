# cmake -DNM=nm -DLIBRARY=lib.so -DEXPECTED="a.txt;b.txt" -P CheckExports.cmake
# Fails when the library's defined dynamic symbols differ from the expected set.

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
    OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(actual "")
string(REPLACE "\n" ";" lines "${nm_out}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(sym "${CMAKE_MATCH_1}")
    # Versioned names from the linker script and the linker's own markers.
    string(REGEX REPLACE "@.*$" "" sym "${sym}")
    # AddressSanitizer adds an __odr_asan.* marker beside each exported variable.
    if(NOT sym MATCHES "^(_init|_fini|_edata|_end|__bss_start|__end__|__bss_start__|__bss_end__|_bss_end__)$"
       AND NOT sym MATCHES "^__odr_asan")
      list(APPEND actual "${sym}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)

set(expected "")
foreach(f IN LISTS EXPECTED)
  file(STRINGS ${f} flines)
  foreach(l IN LISTS flines)
    string(STRIP "${l}" l)
    if(l AND NOT l MATCHES "^#")
      list(APPEND expected "${l}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " m)
  list(JOIN extra "\n  " e)
  message(FATAL_ERROR "export list of ${LIBRARY} differs\nmissing:\n  ${m}\nunexpected:\n  ${e}")
endif()
list(LENGTH actual n)
message(STATUS "${LIBRARY}: ${n} exports as expected")
