# Installation (`cmake --install`): the deliverables under the file names the
# firmware loads (lib/libcamsec.so, lib/libheadcount.so,
# lib/libcrowddensity.so, bin/restprobe, bin/wdtprobe), each library's public
# headers under include/<package>/, and a CMake package per library under
# lib/cmake/<package>/ with its imported target and version file.
#
# project_public_headers(PACKAGES package... HEADERS header...)
#   Installs the folder's public headers into include/<package>/ of each
#   package. One call per folder, one line per header. A public header
#   compiles on its own and includes only public headers (of its package),
#   the C and C++ library and OpenSSL. The build tree holds the same layout
#   under include/<package>/ (copies made at configure time), which the
#   package's library target gives its users in the build: a program that
#   links only the library (the demonstration programs) sees exactly what an
#   installed package offers.
#
# project_install_package(PACKAGE name TARGET target [EXPORT_NAME name]
#                         VERSION x.y.z [DEPENDENCIES "args"...] [NO_HEADERS]
#                         [COMPONENT c] [EXCLUDE_FROM_ALL])
#   Installs the library target, and the package `name` with the imported
#   target name::<EXPORT_NAME or name>, whose include directory is
#   include/<name>/ (none with NO_HEADERS). DEPENDENCIES are find_dependency()
#   arguments, one string each ("OpenSSL 3.0 COMPONENTS Crypto").
#
# The platform stand-ins are test code and are not installed. In a host
# build, PROJECT_INSTALL_STANDINS=ON adds the software media chip as package
# mpp (target mpp::standin), so that a host program can link the analysis
# libraries, whose HI_MPI_* functions stay undefined. With the option off the
# same rules form the install component "standins", which a plain
# `cmake --install` leaves out (`--component standins` installs it alone).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(PROJECT_INSTALL_STANDINS
    "Install the software media chip as package mpp (host builds only)" OFF)
if(PROJECT_INSTALL_STANDINS AND CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "PROJECT_INSTALL_STANDINS is for host builds only: on "
      "the camera the chip's own libraries provide the HI_MPI_* functions.")
endif()

set(PROJECT_INSTALL_PACKAGEDIR ${CMAKE_INSTALL_LIBDIR}/cmake)

set(PROJECT_PUBLIC_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)

function(project_public_headers)
  cmake_parse_arguments(H "" "" "PACKAGES;HEADERS" ${ARGN})
  foreach(package IN LISTS H_PACKAGES)
    install(FILES ${H_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${package})
    foreach(header IN LISTS H_HEADERS)
      cmake_path(GET header FILENAME name)
      configure_file(${header} ${PROJECT_PUBLIC_INCLUDEDIR}/${package}/${name} COPYONLY)
    endforeach()
  endforeach()
endfunction()

function(project_install_package)
  cmake_parse_arguments(P "EXCLUDE_FROM_ALL;NO_HEADERS" "PACKAGE;TARGET;EXPORT_NAME;VERSION;COMPONENT"
      "DEPENDENCIES" ${ARGN})
  if(NOT P_EXPORT_NAME)
    set(P_EXPORT_NAME ${P_PACKAGE})
  endif()
  set(where ${PROJECT_INSTALL_PACKAGEDIR}/${P_PACKAGE})
  set(install_args)
  if(P_COMPONENT)
    list(APPEND install_args COMPONENT ${P_COMPONENT})
  endif()
  if(P_EXCLUDE_FROM_ALL)
    list(APPEND install_args EXCLUDE_FROM_ALL)
  endif()

  set_target_properties(${P_TARGET} PROPERTIES EXPORT_NAME ${P_EXPORT_NAME})
  if(NOT P_NO_HEADERS)
    target_include_directories(${P_TARGET} INTERFACE
        $<BUILD_INTERFACE:${PROJECT_PUBLIC_INCLUDEDIR}/${P_PACKAGE}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${P_PACKAGE}>)
  endif()
  install(TARGETS ${P_TARGET} EXPORT ${P_PACKAGE}Targets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${install_args})
  install(EXPORT ${P_PACKAGE}Targets NAMESPACE ${P_PACKAGE}:: DESTINATION ${where}
      ${install_args})

  set(CONFIG_PACKAGE ${P_PACKAGE})
  set(CONFIG_DEPENDENCIES "")
  foreach(dep IN LISTS P_DEPENDENCIES)
    string(APPEND CONFIG_DEPENDENCIES "find_dependency(${dep})\n")
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/packages/${P_PACKAGE})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
      ${out}/${P_PACKAGE}Config.cmake
      INSTALL_DESTINATION ${where}
      NO_SET_AND_CHECK_MACRO)
  write_basic_package_version_file(${out}/${P_PACKAGE}ConfigVersion.cmake
      VERSION ${P_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/${P_PACKAGE}Config.cmake ${out}/${P_PACKAGE}ConfigVersion.cmake
      DESTINATION ${where} ${install_args})
endfunction()
