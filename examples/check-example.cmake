# Runs one example and checks what it produced: its exit status, what it
# printed (standard output and error), and the WAV file it wrote. ctest
# runs it for the examples' tests, scripts/wine-test.sh for their Windows
# build under Wine.
#
#   cmake -DPROGRAM=path [-DRUNNER="cmd::args"] [-DARGS="a::b"] [-DWORKDIR=dir]
#         [-DEXIT=0] [-DEXPECT="regex::regex"]
#         [-DWAV=name -DWAV_RATE=44100 -DWAV_CHANNELS=2 -DWAV_FRAMES=44100
#          -DWAV_SOUND_MS="500::2500"] -P check-example.cmake
#
# Lists are separated by "::" (a test's command would split them at ";").
# WAV is a file name in WORKDIR (given to the program as it is, so that a
# program under Wine finds the same file); WAV_SOUND_MS lists times of the
# recording (in milliseconds) where it must not be silent.
cmake_minimum_required(VERSION 3.22)
foreach(list RUNNER ARGS EXPECT WAV_SOUND_MS)
  string(REPLACE "::" ";" ${list} "${${list}}")
endforeach()
if(NOT WORKDIR)
  set(WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
file(MAKE_DIRECTORY ${WORKDIR})
if(WAV)
  file(REMOVE ${WORKDIR}/${WAV})
endif()

execute_process(COMMAND ${RUNNER} ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("${out}")
if(NOT status STREQUAL "${EXIT}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit status ${status}, expected ${EXIT}\n${err}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "${PROGRAM}: nothing in its output matches '${pattern}'")
  endif()
endforeach()

if(WAV)
  set(path ${WORKDIR}/${WAV})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${PROGRAM}: ${path} was not written")
  endif()
  # Little-endian fields of the canonical 44-byte header.
  function(field offset bytes out)
    file(READ ${path} hex OFFSET ${offset} LIMIT ${bytes} HEX)
    set(value 0)
    math(EXPR last "${bytes} - 1")
    foreach(i RANGE ${last})
      math(EXPR at "(${bytes} - 1 - ${i}) * 2")
      string(SUBSTRING ${hex} ${at} 2 byte)
      math(EXPR value "${value} * 256 + 0x${byte}")
    endforeach()
    set(${out} ${value} PARENT_SCOPE)
  endfunction()
  file(READ ${path} magic LIMIT 4 HEX)
  field(22 2 channels)
  field(24 4 rate)
  field(34 2 bits)
  field(40 4 data)
  file(SIZE ${path} size)
  math(EXPR frames "${data} / (${channels} * 2)")
  math(EXPR expected_size "44 + ${data}")
  if(NOT magic STREQUAL "52494646" OR NOT bits EQUAL 16 OR NOT size EQUAL expected_size)
    message(FATAL_ERROR "${path}: not a 16-bit WAV file whose data size is its length (${size} bytes)")
  endif()
  foreach(name RATE CHANNELS FRAMES)
    string(TOLOWER ${name} var)
    if(DEFINED WAV_${name} AND NOT ${var} EQUAL WAV_${name})
      message(FATAL_ERROR "${path}: ${var} ${${var}}, expected ${WAV_${name}}")
    endif()
  endforeach()
  foreach(ms IN LISTS WAV_SOUND_MS)
    math(EXPR frame "${ms} * ${rate} / 1000")
    math(EXPR offset "44 + ${frame} * ${channels} * 2")
    file(READ ${path} samples OFFSET ${offset} LIMIT 2000 HEX)
    if(NOT samples MATCHES "[1-9a-f]")
      message(FATAL_ERROR "${path}: silence at ${ms} ms")
    endif()
  endforeach()
  message("${path}: ${frames} frames at ${rate} Hz, ${channels} channels")
endif()
