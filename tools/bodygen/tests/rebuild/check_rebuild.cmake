# What an edit of one listing rebuilds, with the Makefile generator: the
# project of this folder (two listings, an object including each image and
# one naming both families' bodies) is configured in WORK and built, then
# built again after each edit of lists/first.lst.
#
#   cmake -DSOURCE_ROOT=<repository> -DBODYGEN=<qel_bodygen> -DWORK=<scratch folder>
#         -DCXX=<compiler> [-DLAUNCHER=<compiler launcher>] -P check_rebuild.cmake
foreach(v SOURCE_ROOT BODYGEN WORK CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_rebuild.cmake needs -D${v}=...")
  endif()
endforeach()

set(src ${WORK}/src)
set(bin ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/ DESTINATION ${src} PATTERN check_rebuild.cmake EXCLUDE)

set(launcher "")
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -G "Unix Makefiles" -S ${src} -B ${bin} -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
          -DQEL1_ROOT=${src} -DQEL1_SOURCE_ROOT=${SOURCE_ROOT} -DQEL1_BODYGEN=${BODYGEN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the check project failed:\n${out}")
endif()

# Builds and sets `built` to the sorted names of the objects compiled and
# `generated` to the listings whose bodies were generated.
function(build_once what)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the build failed:\n${out}")
  endif()
  string(REGEX MATCHALL "Building CXX object [^\r\n]+" lines "${out}")
  set(objects "")
  foreach(line ${lines})
    get_filename_component(name "${line}" NAME)
    list(APPEND objects ${name})
  endforeach()
  list(SORT objects)
  string(REGEX MATCHALL "Generating bodies from [^\r\n]+" gen "${out}")
  string(REPLACE "Generating bodies from " "" gen "${gen}")
  set(built "${objects}" PARENT_SCOPE)
  set(generated "${gen}" PARENT_SCOPE)
endfunction()

function(expect what built_expected generated_expected)
  build_once("${what}")
  if(NOT "${built}" STREQUAL "${built_expected}" OR NOT "${generated}" STREQUAL "${generated_expected}")
    message(FATAL_ERROR "${what}:\n  compiled [${built}], expected [${built_expected}]\n"
                        "  generated from [${generated}], expected [${generated_expected}]")
  endif()
  message(STATUS "${what}: compiled [${built}]")
endfunction()

function(edit_first from to)
  file(READ ${src}/lists/first.lst text)
  string(REPLACE "${from}" "${to}" edited "${text}")
  if(edited STREQUAL text)
    message(FATAL_ERROR "`${from}` is not in lists/first.lst")
  endif()
  file(WRITE ${src}/lists/first.lst "${edited}")
endfunction()

build_once("the first build")
expect("a build with nothing changed" "" "")

edit_first("LDA #$0001" "LDA #$0003")
expect("one operand changed" "lists_first.cpp.o;uses_first_image.cpp.o" "lists/first.lst")

# A routine added: the family's declarations and routine list change too.
edit_first("RTS\n" "RTS\n.routine FirstToo $80:9010 M0X0\norg $80:9010\n$80:9010 RTS\n")
expect("a routine added" "lists_first.cpp.o;uses_declarations.cpp.o;uses_first_image.cpp.o" "lists/first.lst")

expect("a build with nothing changed after the edits" "" "")
