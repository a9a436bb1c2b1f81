# Finds SDL2 for the calling directory (imported targets are directory-scoped):
# its CMake package when installed, else pkg-config. Defines SDL2::SDL2.
macro(qel_find_sdl2)
  if(NOT TARGET SDL2::SDL2)
    find_package(SDL2 CONFIG QUIET)
  endif()
  if(NOT TARGET SDL2::SDL2)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QEL_SDL2 REQUIRED IMPORTED_TARGET sdl2)
    add_library(SDL2::SDL2 ALIAS PkgConfig::QEL_SDL2)
  endif()
endmacro()
