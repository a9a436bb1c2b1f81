# Shared build helpers: warnings, sanitizers, per-area test and benchmark executables.

set(QEL1_ROOT ${CMAKE_SOURCE_DIR})
set_property(GLOBAL PROPERTY QEL1_CORE_PARTS "")

function(qel_target_defaults target)
  target_include_directories(${target} PUBLIC ${QEL1_ROOT} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
  if(QEL1_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QEL1_SANITIZE)
    # Line tables are all a sanitizer's report needs; the full debug
    # information of the instrumented build would double its size on disk.
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                           -g1)
    # The instrumentation makes GCC see uninitialised reads in the standard
    # library's regex automaton that are not there; the normal build keeps
    # the warning for our own code.
    target_compile_options(${target} PRIVATE
      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# An area of the emulator core: an object library that joins qel_core.
# Sources are every .cpp/.c directly in the area's folder.
function(qel_core_area name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} OBJECT ${srcs})
  qel_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY QEL1_CORE_PARTS ${name})
endfunction()

function(qel_core_library)
  get_property(parts GLOBAL PROPERTY QEL1_CORE_PARTS)
  set(objs "")
  foreach(p ${parts})
    list(APPEND objs $<TARGET_OBJECTS:${p}>)
  endforeach()
  add_library(qel_core STATIC ${objs})
  qel_target_defaults(qel_core)
  find_package(Threads REQUIRED)
  target_link_libraries(qel_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endfunction()

# The executable <area>_<folder> made of every .cpp in <area>/<folder>, linked
# with the area's LIBS, the test kit, the core and the FRAMEWORK libraries.
# Sets <made> to whether the folder held any source to make it from.
function(qel_area_executable made area folder)
  cmake_parse_arguments(ARG "" "" "LIBS;FRAMEWORK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    set(${made} FALSE PARENT_SCOPE)
    return()
  endif()
  add_executable(${area}_${folder} ${srcs})
  qel_target_defaults(${area}_${folder})
  target_link_libraries(${area}_${folder} PRIVATE ${ARG_LIBS} qel_testsupport qel_core ${ARG_FRAMEWORK})
  set(${made} TRUE PARENT_SCOPE)
endfunction()

# Tests of one area: every .cpp in <area>/tests becomes part of <area>_tests.
# Each test case runs in its own process, since the emulated console is global state.
function(qel_area_tests area)
  if(NOT QEL1_BUILD_TESTS)
    return()
  endif()
  qel_area_executable(made ${area} tests ${ARGN} FRAMEWORK GTest::gtest GTest::gtest_main)
  if(NOT made)
    return()
  endif()
  # Suites named *RealTime* measure against the wall clock: they run alone.
  # Parameterised tests take their names from their index or their name
  # generator, never from the printed value: a struct prints as its raw bytes,
  # padding and pointers included, which change from build to build.
  gtest_discover_tests(${area}_tests NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60 TEST_FILTER "-*RealTime*"
    PROPERTIES LABELS ${area} ENVIRONMENT "QEL1_TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp")
  gtest_discover_tests(${area}_tests NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60 TEST_FILTER "*RealTime*"
    PROPERTIES LABELS ${area} RUN_SERIAL TRUE ENVIRONMENT "QEL1_TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# Benchmarks of one area: every .cpp in <area>/bench becomes <area>_bench.
# A smoke run with a tiny time budget is registered with CTest so that the
# benchmarks keep building and running; the figures come from running them by hand.
function(qel_area_bench area)
  if(NOT QEL1_BUILD_BENCHMARKS)
    return()
  endif()
  qel_area_executable(made ${area} bench ${ARGN} FRAMEWORK benchmark::benchmark benchmark::benchmark_main)
  if(NOT made)
    return()
  endif()
  if(QEL1_BUILD_TESTS)
    add_test(NAME ${area}_bench_smoke COMMAND ${area}_bench --benchmark_min_time=0.001)
    set_tests_properties(${area}_bench_smoke PROPERTIES LABELS bench)
  endif()
endfunction()
