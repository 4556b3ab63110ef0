# SONARA_SANITIZE=address,undefined or SONARA_SANITIZE=thread
if(SONARA_SANITIZE)
  set(_san_flags -fsanitize=${SONARA_SANITIZE} -fno-omit-frame-pointer -g)
  if(SONARA_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${SONARA_SANITIZE})
endif()
