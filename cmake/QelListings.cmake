# Routine listings: each <folder>/<name>.lst is turned by qel_bodygen into
# generated/<folder>/<folder-tail>_<name>.cpp (the bodies, compiled into the
# target), .routines.inc (the routine list) and .image.h (the bytes, for
# tests). Generated code is not kept in the source tree.
#
#   qel_listing_bodies(<target> LISTINGS <files...> [ROUTINE_LISTS <var>]
#                      [NAMESPACE <name>])
#
# ROUTINE_LISTS receives the include paths of the routine lists. NAMESPACE
# puts the bodies into that C++ namespace: a second build of routines that
# share their names with others in the same program (the variant program's
# replacements of the game's routines).
function(qel_listing_bodies target)
  cmake_parse_arguments(ARG "" "ROUTINE_LISTS;NAMESPACE" "LISTINGS" ${ARGN})
  set(ns_option "")
  if(ARG_NAMESPACE)
    set(ns_option --namespace ${ARG_NAMESPACE})
  endif()
  set(lists "")
  foreach(listing ${ARG_LISTINGS})
    file(RELATIVE_PATH rel ${QEL1_ROOT} ${listing})
    get_filename_component(rel_dir ${rel} DIRECTORY)
    get_filename_component(stem ${rel} NAME_WE)
    get_filename_component(folder ${rel_dir} NAME)
    string(MAKE_C_IDENTIFIER "${folder}_${stem}" family)
    set(out_dir ${CMAKE_BINARY_DIR}/generated/${rel_dir})
    set(outputs ${out_dir}/${family}.cpp ${out_dir}/${family}.routines.inc ${out_dir}/${family}.image.h)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND qel_bodygen --listing ${rel} --root ${QEL1_ROOT} --out ${out_dir} --family ${family}
              --routines ${rel_dir}/${family}.routines.inc ${ns_option}
      DEPENDS qel_bodygen ${listing}
      COMMENT "Generating bodies from ${rel}"
      VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
    list(APPEND lists ${rel_dir}/${family}.routines.inc)
  endforeach()
  if(ARG_ROUTINE_LISTS)
    set(${ARG_ROUTINE_LISTS} ${lists} PARENT_SCOPE)
  endif()
endfunction()
