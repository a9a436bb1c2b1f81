// The OpenGL context SDL2 creates for a window, as the presenter's graphics
// passes need it: OpenGL 3.3 core, else OpenGL ES 3.0 with renderable 16-bit
// float colour. Entry points are resolved through libepoxy.
//
// A context belongs to the thread that created it: it is current there from
// creation to destruction and is used on no other thread.
#pragma once

#include <string>

struct SDL_Window;

struct Qel1GlContext {
  SDL_Window* window = nullptr;
  void* context = nullptr;  // SDL_GLContext
  bool es = false;          // OpenGL ES (else desktop core profile)
  int version = 0;          // major * 10 + minor
  std::string renderer;     // GL_RENDERER
};

// Creates the context for the window (which SDL must have created as an
// OpenGL window) and makes it current on the calling thread, with buffer
// swaps not waiting for the display (the display link paces). Null with the
// reason in *error (when given) when no suitable context can be had.
Qel1GlContext* Qel1GlContextCreate(SDL_Window* window, std::string* error);
// On the owning thread.
void Qel1GlContextDestroy(Qel1GlContext* context);

// The version line (and for ES the precision statements) that the shader
// sources need for this context.
const char* Qel1GlShaderPrologue(const Qel1GlContext* context);

// Compiles one shader stage (a GLenum such as GL_VERTEX_SHADER) from source
// on the current context. 0 with the compiler's log in *error on failure.
unsigned Qel1GlCompileShader(unsigned stage, const std::string& source, std::string* error);
// The link log of a program on the current context.
std::string Qel1GlProgramLog(unsigned program);
