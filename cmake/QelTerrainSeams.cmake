# The wall seam data of the widescreen margin repair: the metatile words the
# supported ROM image holds at the cells of two seams of one vertical level.
# They are values of the player's image, so the build reads them from a data
# file (QEL1_TERRAIN_SEAMS_DATA, by default an in-repo file with no values):
# qel_seamgen (tools/seamgen) writes them into a generated source, again
# whenever the file changes. The format is described in docs/terrain_seams.md.

set(QEL1_TERRAIN_SEAMS_DATA "${CMAKE_SOURCE_DIR}/host/data/terrain_seams.txt" CACHE FILEPATH
    "Wall seam data file of the widescreen margin repair (the default has none)")

# Has <output> (the definition of kQel1TerrainSeamBuildData, host/terrain_decode.h)
# built from the data file.
function(qel_write_terrain_seam_source output)
  set(file "${QEL1_TERRAIN_SEAMS_DATA}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "QEL1_TERRAIN_SEAMS_DATA names no file: ${file}")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND qel_seamgen "${file}" "${output}"
    DEPENDS qel_seamgen "${file}"
    COMMENT "Reading the wall seam data ${file}"
    VERBATIM)
endfunction()
