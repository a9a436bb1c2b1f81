# The build setting QEL1_TASSA_PATCH_IPS (cmake/QelTassaPatch.cmake) takes a
# regular, non-empty file of at most 16 MiB, and refuses anything else with
# the reason: for each case a small project that writes the patch source is
# configured in WORK with the setting, in a bounded time (a configuration that
# reads a pipe or a device would never end).
#
#   cmake -DMODULE=<QelTassaPatch.cmake> -DWORK=<scratch folder> -P tassa_patch_setting_check.cmake
foreach(v MODULE WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "tassa_patch_setting_check.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/project")
file(WRITE "${WORK}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(tassa_patch_check NONE)
include(\"${MODULE}\")
qel_write_tassa_patch_source(\"\${CMAKE_BINARY_DIR}/tassa_patch_data.cpp\")
")

# Configures the project with the setting; sets `rc` and `out`. The command
# in `configure_prefix` (when set) runs the configuration, with the settings
# in `configure_options` besides.
function(configure_with name path)
  execute_process(COMMAND ${configure_prefix} ${CMAKE_COMMAND} -S "${WORK}/project" -B "${WORK}/build-${name}"
                          "-DQEL1_TASSA_PATCH_IPS=${path}" ${configure_options}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
  if(NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name}: the configuration did not end (${result})")
  endif()
  set(rc "${result}" PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

function(expect_refused name path reason)
  configure_with(${name} "${path}")
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(rc EQUAL 0 OR NOT flat MATCHES "${reason}")
    message(FATAL_ERROR "${name}: expected a refusal matching \"${reason}\", got status ${rc}:\n${out}")
  endif()
  message(STATUS "${name}: refused")
endfunction()

# The pipe comes first: before the check, the configuration waited on it for
# ever (the bounded wait above ends it).
execute_process(COMMAND mkfifo "${WORK}/patch.fifo" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo failed")
endif()
expect_refused(pipe "${WORK}/patch.fifo" "names no regular file \\(a device, a pipe or a socket\\): ${WORK}/patch.fifo")
file(CREATE_LINK "${WORK}/patch.fifo" "${WORK}/link-to-pipe.ips" SYMBOLIC)
expect_refused(link_to_pipe "${WORK}/link-to-pipe.ips" "names no regular file")
expect_refused(null_device /dev/null "names no regular file \\(a device, a pipe or a socket\\): /dev/null")
expect_refused(zero_device /dev/zero "names no regular file \\(a device, a pipe or a socket\\): /dev/zero")
file(WRITE "${WORK}/empty.ips" "")
expect_refused(empty "${WORK}/empty.ips" "names an empty file: ${WORK}/empty.ips")
# One byte more than 16 MiB, sparse: nothing of it need be read.
file(WRITE "${WORK}/large.ips" "PATCH")
execute_process(COMMAND truncate -s 16777217 "${WORK}/large.ips" RESULT_VARIABLE cut)
if(NOT cut EQUAL 0)
  message(FATAL_ERROR "truncate failed")
endif()
expect_refused(oversize "${WORK}/large.ips"
               "names a file of 16777217 bytes, more than the 16777216 an IPS patch of the 6 MiB mod image can need")
file(MAKE_DIRECTORY "${WORK}/folder.ips")
expect_refused(folder "${WORK}/folder.ips" "names a folder, not the patch file: ${WORK}/folder.ips")
expect_refused(missing "${WORK}/missing.ips" "names no file: ${WORK}/missing.ips")

# Where `test` cannot be run the check says so, and does not call the file
# a device, a pipe or a socket.
# (The build program is named, as it is not found without a PATH.)
find_program(make_program make REQUIRED)
file(WRITE "${WORK}/regular.ips" "PATCHEOF")
file(MAKE_DIRECTORY "${WORK}/no-programs")
set(configure_prefix ${CMAKE_COMMAND} -E env "PATH=${WORK}/no-programs")
set(configure_options "-DCMAKE_MAKE_PROGRAM=${make_program}")
expect_refused(no_test_program "${WORK}/regular.ips"
               "QEL1_TASSA_PATCH_IPS: `test -f` could not tell whether it names a regular file \\([^)]+\\): ${WORK}/regular.ips")
unset(configure_prefix)
unset(configure_options)

# A patch file is built in byte for byte.
file(WRITE "${WORK}/small.ips" "PATCH")
file(APPEND "${WORK}/small.ips" "EOF")
configure_with(small "${WORK}/small.ips")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "small: the patch file was refused:\n${out}")
endif()
file(READ "${WORK}/build-small/tassa_patch_data.cpp" source)
string(FIND "${source}" "0x50,0x41,0x54,0x43,0x48,0x45,0x4f,0x46," bytes_at)
string(FIND "${source}" "kQel1TassaPatchIpsSize = 8;" size_at)
if(bytes_at LESS 0 OR size_at LESS 0)
  message(FATAL_ERROR "small: the patch source does not hold the file's 8 bytes:\n${source}")
endif()
message(STATUS "small: built in")
