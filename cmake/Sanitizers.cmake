# SONARA_SANITIZE=address,undefined or SONARA_SANITIZE=thread
# The presets build them at -O1 with line tables (-g1): what the sanitizers'
# reports need (functions, files and lines, inlined frames too), at half the
# compile time of -O2 -g. A build type without debug information gets -g1.
if(SONARA_SANITIZE)
  set(_san_flags -fsanitize=${SONARA_SANITIZE} -fno-omit-frame-pointer)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    list(APPEND _san_flags -g1)
  endif()
  if(SONARA_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${SONARA_SANITIZE})
endif()
