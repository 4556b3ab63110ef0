# The project's own code builds without warnings. With SONARA_WERROR (on in
# the presets, and so in the scripts and CI) a warning fails the build; a
# project that builds Sonara inside its own decides for itself.
# Dependencies are included as system headers (imported targets), so their
# warnings stay out of the way.
option(SONARA_WERROR "Treat warnings in Sonara's own code as errors" OFF)

function(sonara_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic
    -Wshadow -Woverloaded-virtual -Wcast-align
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
  if(SONARA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
