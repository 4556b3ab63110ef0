# Install rules and the packages an outside project finds Sonara with:
#   find_package(Sonara CONFIG)  ->  Sonara::sonara
#   pkg-config sonara
# On this platform the library runs on the simulated machine: the platform
# stand-in (libwinsim) is installed with it, since the library cannot load
# without it, and so is the machine's control surface (Sonara::winsim_control,
# pkg-config sonara-sim), which a host uses only to set up a simulated machine.
include(CMakePackageConfigHelpers)

set(SONARA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sonara)

# The libraries find their neighbours in their own folder, the tool in the
# folder of the libraries.
set_target_properties(sonara sonara_host winsim PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS sonara sonara_host winsim winsim_control EXPORT SonaraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET sonara-rec)
  file(RELATIVE_PATH _sonara_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(sonara-rec PROPERTIES INSTALL_RPATH "$ORIGIN/${_sonara_bin_to_lib}")
  install(TARGETS sonara-rec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Headers: the library's, the generated version header, the host's that they
# include; the simulated machine's under sonara-sim/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Quorvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(FILES ${SONARA_GENERATED_INCLUDE}/Quorvex/Sonara/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Quorvex/Sonara COMPONENT Development)
foreach(header ${SONARA_HOST_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/host/include/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir} COMPONENT Development)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/winsim ${PROJECT_SOURCE_DIR}/platform/sim/include/WinSim
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonara-sim COMPONENT Development)

# The CMake package.
install(EXPORT SonaraTargets NAMESPACE Sonara:: DESTINATION ${SONARA_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SonaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SonaraConfig.cmake INSTALL_DESTINATION ${SONARA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SonaraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SonaraConfig.cmake ${PROJECT_BINARY_DIR}/SonaraConfigVersion.cmake
  DESTINATION ${SONARA_CMAKE_DIR} COMPONENT Development)

# The pkg-config files, from the same facts: relocatable, found from where
# they are installed.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "Sonara's packages need relative install folders (CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR)")
endif()
file(RELATIVE_PATH SONARA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SONARA_PC_TO_PREFIX "${SONARA_PC_TO_PREFIX}")
get_target_property(SONARA_BOOST_INCLUDE Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
set(SONARA_PC_CFLAGS "")
foreach(dir ${SONARA_BOOST_INCLUDE})
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND SONARA_PC_CFLAGS " -I${dir}")
  endif()
endforeach()
foreach(pc sonara sonara-sim)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()
