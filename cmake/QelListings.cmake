# Routine listings: each <folder>/<name>.lst is turned by qel_bodygen into
# generated/<folder>/<folder-tail>_<name>.cpp (the bodies, compiled into the
# target), .routines.inc (the routine list), .routine_rows.inc (the same list
# as rows of the tests' routine checks), .runs.inc (every run of every body:
# where it begins and ends and whether the body may yield there, for tests),
# .bodies.h (the declarations of the bodies, for code that names them),
# .image.h (the bytes, for tests) and .bound_sites.inc (the bounded table
# transfers, where the bodies do not do what the instruction does, for
# interpreters that are to do as they do).
# Generated code is not kept in the source tree.
#
# The generator rewrites a file only when its text changes, and the command's
# output is a stamp with the generated files as byproducts: an edit that moves
# no routine leaves the routine list and declarations as they were (text and
# date), so only what includes the family's bodies or image is rebuilt. (A
# generated file listed as an OUTPUT would be touched by the Makefile
# generator whenever the command runs.)
#
#   qel_listing_bodies(<target> LISTINGS <files...> [ROUTINE_LISTS <var>]
#                      [RUN_LISTS <var>] [BOUND_SITES <var>] [NAMESPACE <name>]
#                      [REFERENCE <file>])
#
# ROUTINE_LISTS receives the include paths of the routine lists, RUN_LISTS
# those of the run lists, BOUND_SITES those of the bounded-transfer lists.
# NAMESPACE
# puts the bodies into that C++ namespace: a second build of routines that
# share their names with others in the same program (the variant program's
# replacements of the game's routines). REFERENCE names the file of the
# addresses the reference writes: each listing's given addresses are held
# to it (docs/bodies.md).
function(qel_listing_bodies target)
  cmake_parse_arguments(ARG "" "ROUTINE_LISTS;RUN_LISTS;BOUND_SITES;NAMESPACE;REFERENCE" "LISTINGS" ${ARGN})
  set(ns_option "")
  if(ARG_NAMESPACE)
    set(ns_option --namespace ${ARG_NAMESPACE})
  endif()
  set(ref_option "")
  set(ref_depends "")
  if(ARG_REFERENCE)
    file(RELATIVE_PATH ref_rel ${QEL1_ROOT} ${ARG_REFERENCE})
    set(ref_option --reference ${ref_rel})
    set(ref_depends ${ARG_REFERENCE})
  endif()
  set(lists "")
  set(run_lists "")
  set(bound_lists "")
  foreach(listing ${ARG_LISTINGS})
    file(RELATIVE_PATH rel ${QEL1_ROOT} ${listing})
    get_filename_component(rel_dir ${rel} DIRECTORY)
    get_filename_component(stem ${rel} NAME_WE)
    get_filename_component(folder ${rel_dir} NAME)
    string(MAKE_C_IDENTIFIER "${folder}_${stem}" family)
    set(out_dir ${CMAKE_BINARY_DIR}/generated/${rel_dir})
    set(stamp ${out_dir}/${family}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      BYPRODUCTS ${out_dir}/${family}.cpp ${out_dir}/${family}.routines.inc ${out_dir}/${family}.routine_rows.inc
                 ${out_dir}/${family}.runs.inc ${out_dir}/${family}.bodies.h ${out_dir}/${family}.image.h
                 ${out_dir}/${family}.bound_sites.inc
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND qel_bodygen --listing ${rel} --root ${QEL1_ROOT} --out ${out_dir} --family ${family}
              --routines ${rel_dir}/${family}.routines.inc ${ns_option} ${ref_option}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS qel_bodygen ${listing} ${ref_depends}
      COMMENT "Generating bodies from ${rel}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${family}.cpp ${stamp})
    list(APPEND lists ${rel_dir}/${family}.routines.inc)
    list(APPEND run_lists ${rel_dir}/${family}.runs.inc)
    list(APPEND bound_lists ${rel_dir}/${family}.bound_sites.inc)
  endforeach()
  if(ARG_ROUTINE_LISTS)
    set(${ARG_ROUTINE_LISTS} ${lists} PARENT_SCOPE)
  endif()
  if(ARG_RUN_LISTS)
    set(${ARG_RUN_LISTS} ${run_lists} PARENT_SCOPE)
  endif()
  if(ARG_BOUND_SITES)
    set(${ARG_BOUND_SITES} ${bound_lists} PARENT_SCOPE)
  endif()
endfunction()
