// Under the leak checker (sanitizer builds): the X11, OpenGL (Mesa, its
// compiler and driver), libepoxy and SDL libraries that the window and
// OpenGL tests load keep allocations until the process ends. Those are not
// this program's leaks.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:libGL.so\n"
         "leak:libglapi.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:libepoxy.so\n"
         "leak:libSDL2\n"
         "leak:libdbus\n";
}
