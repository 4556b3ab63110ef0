# What the Windows build takes in place of the Linux one's system packages.

# glog's own package: its target carries the definitions its headers need
# with the system's headers (no abbreviated severities: the SDK defines ERROR).
find_package(glog 0.6 CONFIG REQUIRED)
add_library(PkgConfig::GLOG ALIAS glog::glog)

# The system's own libraries, in place of the stand-in.
add_library(sonara_platform INTERFACE)
target_link_libraries(sonara_platform INTERFACE
  ole32 oleaut32 uuid winmm ksuser psapi propsys user32 dbghelp avrt)

# Boost's header-only parts, chrono included (its clock is header-only with
# BOOST_CHRONO_HEADER_ONLY), from the build machine's Boost headers: only the
# boost/ folder, so that no other header of the build machine is reachable.
set(SONARA_BOOST_INCLUDE /usr/include CACHE PATH "The directory that holds boost/")
set(_boost_headers ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${_boost_headers})
file(CREATE_LINK ${SONARA_BOOST_INCLUDE}/boost ${_boost_headers}/boost SYMBOLIC)
add_library(sonara_boost_headers INTERFACE)
target_include_directories(sonara_boost_headers SYSTEM INTERFACE ${_boost_headers})
target_compile_definitions(sonara_boost_headers INTERFACE BOOST_CHRONO_HEADER_ONLY BOOST_ALL_NO_LIB)
add_library(Boost::headers ALIAS sonara_boost_headers)
add_library(Boost::chrono ALIAS sonara_boost_headers)

# Programs and DLLs side by side in bin/, with every DLL they load: the
# libraries built for this target, Qt's windows platform plugin in
# bin/platforms/, and the compiler's runtime.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(_runtime_dlls)
foreach(_prefix IN LISTS SONARA_WIN_DEPS)
  file(GLOB _dlls ${_prefix}/bin/*.dll)
  list(APPEND _runtime_dlls ${_dlls})
endforeach()
foreach(_name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_name}
    OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_dll}")
    find_file(_dll_${_name} ${_name} PATHS /usr/${MINGW_TRIPLE}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(_dll ${_dll_${_name}})
  endif()
  if(NOT EXISTS "${_dll}")
    message(FATAL_ERROR "The compiler's runtime ${_name} is not found")
  endif()
  list(APPEND _runtime_dlls ${_dll})
endforeach()
file(COPY ${_runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
get_target_property(_qwindows Qt5::QWindowsIntegrationPlugin IMPORTED_LOCATION_RELEASE)
if(NOT _qwindows)
  message(FATAL_ERROR "Qt's windows platform plugin is missing")
endif()
file(COPY ${_qwindows} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)

# GoogleTest from its sources, for the Windows test programs.
set(SONARA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
