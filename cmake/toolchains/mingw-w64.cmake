# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: the win32 one has no std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries built for this target (scripts/win-deps.sh prints the list):
# searched as roots of their own, and pkg-config reads only their files.
set(SONARA_WIN_DEPS "$ENV{SONARA_WIN_DEPS}" CACHE STRING "Prefixes of the libraries built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONARA_WIN_DEPS)
set(_sonara_pkgconfig "")
foreach(_prefix IN LISTS SONARA_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_prefix})
  list(APPEND CMAKE_PREFIX_PATH ${_prefix})
  list(APPEND _sonara_pkgconfig ${_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _sonara_pkgconfig "${_sonara_pkgconfig}")
set(ENV{PKG_CONFIG_LIBDIR} "${_sonara_pkgconfig}")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
