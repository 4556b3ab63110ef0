# Install rules and the packages an outside project finds Sonara with:
#   find_package(Sonara CONFIG)  ->  Sonara::sonara
#   pkg-config sonara
# On Linux the library runs on the simulated machine: the platform stand-in
# (libwinsim) is installed with it, since the library cannot load without it,
# and so is the machine's control surface (Sonara::winsim_control, pkg-config
# sonara-sim), which a host uses only to set up a simulated machine.
# On Windows the install is the SDK a Windows host is built with: the DLLs,
# their import libraries, the headers, sonara-rec.exe, every DLL they load
# at run time (found from their import tables), stripped, with their debug
# information in separate files, and the licences of what is bundled
# (cmake/WindowsSdk.cmake). CPack makes it a ZIP (scripts/win-package.sh).
include(CMakePackageConfigHelpers)

set(SONARA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sonara)

if(WIN32)
  # One component for the SDK, one for the debug files (a ZIP of their own).
  set(_sonara_runtime SDK)
  set(_sonara_dev SDK)
  set(_sonara_libraries sonara sonara_host)
else()
  set(_sonara_runtime Runtime)
  set(_sonara_dev Development)
  set(_sonara_libraries sonara sonara_host winsim winsim_control)
  # The libraries find their neighbours in their own folder, the tool in the
  # folder of the libraries.
  set_target_properties(sonara sonara_host winsim PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET sonara-rec)
    file(RELATIVE_PATH _sonara_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(sonara-rec PROPERTIES INSTALL_RPATH "$ORIGIN/${_sonara_bin_to_lib}")
  endif()
endif()

install(TARGETS ${_sonara_libraries} EXPORT SonaraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_sonara_runtime} NAMELINK_COMPONENT ${_sonara_dev}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_sonara_runtime}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_sonara_dev})
if(TARGET sonara-rec)
  install(TARGETS sonara-rec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_sonara_runtime})
endif()

# Headers: the library's, the generated version header, the host's that they
# include; on Linux the simulated machine's under sonara-sim/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Quorvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT ${_sonara_dev} FILES_MATCHING PATTERN "*.h")
install(FILES ${SONARA_GENERATED_INCLUDE}/Quorvex/Sonara/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Quorvex/Sonara COMPONENT ${_sonara_dev})
foreach(header ${SONARA_HOST_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/host/include/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir} COMPONENT ${_sonara_dev})
endforeach()
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/winsim ${PROJECT_SOURCE_DIR}/platform/sim/include/WinSim
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonara-sim COMPONENT ${_sonara_dev})
endif()

# The CMake package.
if(WIN32)
  set(SONARA_CONFIG_MORE_TARGETS "#")
else()
  set(SONARA_CONFIG_MORE_TARGETS "#   Sonara::winsim_control  the simulated machine's control surface")
endif()
install(EXPORT SonaraTargets NAMESPACE Sonara:: DESTINATION ${SONARA_CMAKE_DIR} COMPONENT ${_sonara_dev})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SonaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SonaraConfig.cmake INSTALL_DESTINATION ${SONARA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SonaraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SonaraConfig.cmake ${PROJECT_BINARY_DIR}/SonaraConfigVersion.cmake
  DESTINATION ${SONARA_CMAKE_DIR} COMPONENT ${_sonara_dev})

# The pkg-config files, from the same facts: relocatable, found from where
# they are installed.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "Sonara's packages need relative install folders (CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR)")
endif()
file(RELATIVE_PATH SONARA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SONARA_PC_TO_PREFIX "${SONARA_PC_TO_PREFIX}")
set(SONARA_PC_CFLAGS "")
set(_sonara_pc_files sonara)
if(NOT WIN32)
  # Boost's headers where the build found them. On Windows the build takes
  # them from a folder of its own, and a host brings its own Boost.
  get_target_property(SONARA_BOOST_INCLUDE Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${SONARA_BOOST_INCLUDE})
    if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      string(APPEND SONARA_PC_CFLAGS " -I${dir}")
    endif()
  endforeach()
  list(APPEND _sonara_pc_files sonara-sim)
endif()
foreach(pc ${_sonara_pc_files})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${_sonara_dev})
endforeach()

if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsSdk.cmake)
endif()
