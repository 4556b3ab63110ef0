# Warnings are errors for the project's own code. Dependencies are included as
# system headers (imported targets), so their warnings stay out of the way.
function(sonara_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Woverloaded-virtual -Wcast-align
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
endfunction()
