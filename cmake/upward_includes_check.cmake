# Fails when a file of a lower layer includes a header of a layer above it:
# the game integration (host/) never includes the front-end (macos/), and the
# emulator core and the game's routines include neither. The game
# integration's tests and benchmarks keep to that too; the other folders'
# tests and benchmarks (tests/ and bench/ folders) may join layers.
#
#   cmake -DROOT=<source tree> -P upward_includes_check.cmake
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "upward_includes_check.cmake needs -DROOT=<source tree>")
endif()

# Each rule: a folder and the folders it may not include, separated by |.
set(rules
  "host:macos"
  "runtime:host|macos"
  "ppu:host|macos"
  "audio:host|macos"
  "coprocessors:host|macos"
  "game:host|macos")

set(found "")
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 above)
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.inc)
  foreach(f ${files})
    if(f MATCHES "/(tests|bench)/" AND NOT folder STREQUAL "host")
      continue()
    endif()
    file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${above})/")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      string(APPEND found "  ${f}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(found)
  message(NOTICE "Includes that run upward:\n${found}")
  message(FATAL_ERROR "A lower layer includes a higher one (listed above)")
endif()
message(STATUS "No upward includes")
