# The project's own code builds without warnings, with GCC and with Clang.
# With SONARA_WERROR (on in the presets, and so in the scripts and CI) a
# warning fails the build; a project that builds Sonara inside its own decides
# for itself.
# Dependencies are included as system headers (imported targets), so their
# warnings stay out of the way.
option(SONARA_WERROR "Treat warnings in Sonara's own code as errors" OFF)

# The flags both compilers understand alike, then each one's own: GCC's
# -Wnull-dereference follows values across inlined calls; Clang's
# -Wthread-safety checks the lock annotations code may carry (it finds nothing
# where there are none) and -Wunused-private-field is part of -Wall there.
set(SONARA_WARNING_FLAGS
  -Wall -Wextra -Wpedantic
  -Wshadow -Woverloaded-virtual -Wcast-align
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND SONARA_WARNING_FLAGS -Wduplicated-cond -Wlogical-op)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND SONARA_WARNING_FLAGS -Wthread-safety)
endif()

function(sonara_warnings target)
  target_compile_options(${target} PRIVATE ${SONARA_WARNING_FLAGS})
  if(SONARA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
