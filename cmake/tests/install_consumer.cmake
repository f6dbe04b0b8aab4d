# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=...
#       -DMAKE_PROGRAM=... -DC_COMPILER=... -DCXX_COMPILER=... -DBUILD_TYPE=...
#       -DLIBDIR=lib -DBINDIR=bin -DINCLUDEDIR=include -DDATADIR=share
#       -DSTANDINS_IN_DEFAULT=ON|OFF -P install_consumer.cmake
# Installs the build into WORK_DIR/prefix, checks the installed tree, then
# builds and runs the consumer project against it.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# 1. The plain install.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(packages camsec headcount crowddensity)
set(required
    ${BINDIR}/restprobe
    ${BINDIR}/wdtprobe
    ${INCLUDEDIR}/camsec/voq_zul.h
    ${INCLUDEDIR}/camsec/camsec_export.h
    ${INCLUDEDIR}/headcount/ia_crowdcount_app.h
    ${INCLUDEDIR}/crowddensity/ia_crowddensity_app.h
    ${DATADIR}/camsec/voq-zul.conf)
foreach(p IN LISTS packages)
  list(APPEND required ${LIBDIR}/lib${p}.so
      ${LIBDIR}/cmake/${p}/${p}Config.cmake
      ${LIBDIR}/cmake/${p}/${p}ConfigVersion.cmake
      ${LIBDIR}/cmake/${p}/${p}Targets.cmake)
endforeach()
foreach(f IN LISTS required)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Nothing else: no chip description, no stand-in or test control, no
# internal header, no other library.
set(allowed
    "^${BINDIR}/(restprobe|wdtprobe)$"
    "^${LIBDIR}/lib(camsec|headcount|crowddensity)\\.so$"
    "^${LIBDIR}/cmake/(camsec|headcount|crowddensity)/[^/]+\\.cmake$"
    "^${INCLUDEDIR}/(camsec|headcount|crowddensity)/[^/]+\\.h$"
    "^${DATADIR}/camsec/voq-zul\\.conf$")
if(STANDINS_IN_DEFAULT)
  list(APPEND allowed "^${LIBDIR}/libmpp_standin\\.so$" "^${LIBDIR}/cmake/mpp/[^/]+\\.cmake$")
endif()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f IN LISTS installed)
  set(ok OFF)
  foreach(re IN LISTS allowed)
    if(f MATCHES "${re}")
      set(ok ON)
    endif()
  endforeach()
  if(f MATCHES "_internal\\.h$|/(mpp_[a-z_]+|skf|skf_device_control|ia_platform_3519a|ia_common_nnie|ia_analyser_util)\\.h$")
    set(ok OFF)
  endif()
  if(NOT ok)
    message(FATAL_ERROR "installed but not a deliverable: ${f}")
  endif()
endforeach()

# The example configuration holds PINs: owner read and write only.
run(stat -c %a ${prefix}/${DATADIR}/camsec/voq-zul.conf)
string(STRIP "${run_output}" mode)
if(NOT mode STREQUAL "600")
  message(FATAL_ERROR "voq-zul.conf installed with mode ${mode}, not 600")
endif()

# 2. The software media chip, which hosts the analysis libraries here.
if(NOT STANDINS_IN_DEFAULT)
  if(EXISTS ${prefix}/${LIBDIR}/libmpp_standin.so)
    message(FATAL_ERROR "the plain install holds the software media chip")
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component standins)
endif()
if(NOT EXISTS ${prefix}/${LIBDIR}/cmake/mpp/mppConfig.cmake)
  message(FATAL_ERROR "the standins component installs no package mpp")
endif()

# 3. A program of our users, built against the prefix alone.
set(consumer ${WORK_DIR}/consumer)
set(make_arg)
if(MAKE_PROGRAM)
  set(make_arg -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer} -G ${GENERATOR} ${make_arg}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${consumer})
run(${consumer}/consumer)
message(STATUS "consumer:\n${run_output}")
