# The Windows SDK: what cmake/Package.cmake installs besides the libraries,
# headers and packages, and the ZIPs CPack makes of it.
#   sonara-VERSION-win64.zip        component SDK: bin/ include/ lib/ share/
#   sonara-VERSION-win64-debug.zip  component Debug: bin/*.debug, unzipped over the SDK
# Both unpack into a folder sonara-VERSION-win64/.

# Qt's windows platform plugin, in bin/platforms/, and a qt.conf that makes
# the programs of bin/ look for plugins there only: Qt5Core.dll carries the
# build machine's folders as its defaults.
get_target_property(_sonara_qwindows Qt5::QWindowsIntegrationPlugin IMPORTED_LOCATION_RELEASE)
if(NOT _sonara_qwindows)
  message(FATAL_ERROR "Qt's windows platform plugin is missing")
endif()
install(FILES ${_sonara_qwindows} DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms COMPONENT SDK)
file(WRITE ${PROJECT_BINARY_DIR}/sdk/qt.conf "[Paths]\nPlugins = .\n")
install(FILES ${PROJECT_BINARY_DIR}/sdk/qt.conf DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT SDK)

configure_file(${PROJECT_SOURCE_DIR}/cmake/sdk-README.txt.in ${PROJECT_BINARY_DIR}/sdk/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/README.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sonara COMPONENT SDK)

# Where the DLLs they load are looked for: the libraries built for this
# target, then the compiler's own folders (its runtime DLLs, and the import
# libraries that tell a system DLL).
find_program(SONARA_OBJDUMP ${MINGW_TRIPLE}-objdump REQUIRED)
find_program(SONARA_OBJCOPY ${MINGW_TRIPLE}-objcopy REQUIRED)
set(_sonara_dll_dirs)
foreach(_prefix IN LISTS SONARA_WIN_DEPS)
  if(IS_DIRECTORY ${_prefix}/bin)
    list(APPEND _sonara_dll_dirs ${_prefix}/bin)
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-search-dirs
  OUTPUT_VARIABLE _sonara_search RESULT_VARIABLE _sonara_result)
if(NOT _sonara_result EQUAL 0 OR NOT _sonara_search MATCHES "(^|\n)libraries: =([^\n]*)")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -print-search-dirs names no library folders")
endif()
string(REPLACE ":" ";" _sonara_search "${CMAKE_MATCH_2}")
set(_sonara_compiler_dirs)
foreach(_dir IN LISTS _sonara_search)
  if(IS_DIRECTORY "${_dir}")
    get_filename_component(_dir "${_dir}" REALPATH)
    list(APPEND _sonara_compiler_dirs ${_dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES _sonara_compiler_dirs)

# The programs and DLLs of the SDK as the build made them, and where they go.
set(_sonara_sdk_files $<TARGET_FILE:sonara> $<TARGET_FILE:sonara_host>)
set(_sonara_sdk_dests ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sonara> ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sonara_host>)
if(TARGET sonara-rec)
  list(APPEND _sonara_sdk_files $<TARGET_FILE:sonara-rec>)
  list(APPEND _sonara_sdk_dests ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sonara-rec>)
endif()
get_filename_component(_sonara_qwindows_name ${_sonara_qwindows} NAME)
list(APPEND _sonara_sdk_files ${_sonara_qwindows})
list(APPEND _sonara_sdk_dests ${CMAKE_INSTALL_BINDIR}/platforms/${_sonara_qwindows_name})

foreach(_mode SDK Debug)
  install(CODE "
    set(SDK_MODE ${_mode})
    set(SDK_FILES \"${_sonara_sdk_files}\")
    set(SDK_DESTS \"${_sonara_sdk_dests}\")
    set(SDK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(SDK_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(SDK_DLL_DIRS \"${_sonara_dll_dirs}\")
    set(SDK_COMPILER_DIRS \"${_sonara_compiler_dirs}\")
    set(SDK_DEP_PREFIXES \"${SONARA_WIN_DEPS}\")
    set(SDK_OBJDUMP \"${SONARA_OBJDUMP}\")
    set(SDK_OBJCOPY \"${SONARA_OBJCOPY}\")
    set(SDK_DEBUG_DIR \"${PROJECT_BINARY_DIR}/sdk/debug\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsSdkInstall.cmake\")
  " COMPONENT ${_mode})
endforeach()

set(CPACK_PACKAGE_NAME sonara)
set(CPACK_PACKAGE_VENDOR Quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME sonara-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL SDK Debug)
set(CPACK_ARCHIVE_SDK_FILE_NAME sonara-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_DEBUG_FILE_NAME sonara-${PROJECT_VERSION}-win64-debug)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
