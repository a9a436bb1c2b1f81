/*
 * Gets an OpenGL context for an SDL window, trying desktop 3.3 core first and ES 3.0 second, and
 * keeps it only if it can render into float colour. The record it returns decides which GLSL
 * dialect a shader source starts with. The compile and log helpers work on whichever context is
 * current, so creation must come before them and destruction after all other GL work.
 */
#include "macos/gl_context.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What the passes need beyond the version: float colour they can render into.
bool renderable_float(bool es, int version) {
  // Desktop OpenGL has renderable float colour in its core since 3.0, so the version alone settles
  // it; ES 3.0 needs one of the two extensions.
  if (!es) return version >= 33;
  return version >= 30 &&
         (epoxy_has_gl_extension("GL_EXT_color_buffer_half_float") || epoxy_has_gl_extension("GL_EXT_color_buffer_float"));
}

SDL_GLContext try_create(SDL_Window* window, int profile, int major, int minor) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  return SDL_GL_CreateContext(window);
}

// The info log of a shader or program, without its terminating NUL.
std::string info_log(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // The length GL reports counts the terminating NUL and is 0 when there is no log; at least one
  // byte keeps the buffer valid, and the resize below drops the NUL.
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  if (program) {
    glGetProgramInfoLog(object, length, nullptr, log.data());
  } else {
    glGetShaderInfoLog(object, length, nullptr, log.data());
  }
  log.resize(strlen(log.c_str()));
  return log;
}

}  // namespace

unsigned Qel1GlCompileShader(unsigned stage, const std::string& source, std::string* error) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    *error = info_log(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

std::string Qel1GlProgramLog(unsigned program) { return info_log(program, true); }

Qel1GlContext* Qel1GlContextCreate(SDL_Window* window, std::string* error) {
  auto fail = [error](const std::string& why) -> Qel1GlContext* {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (window == nullptr) return fail("no window");
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) return fail("the window is not an OpenGL window");

  // SDL's context attributes are global: the ones in force before are put back.
  int old_profile = 0;
  int old_major = 0;
  int old_minor = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &old_profile);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &old_major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &old_minor);
  std::string why;
  bool es = false;
  SDL_GLContext context = try_create(window, SDL_GL_CONTEXT_PROFILE_CORE, 3, 3);
  if (context == nullptr) {
    // Copied before the second attempt, which can replace SDL's error text; when both fail, the
    // message gives both reasons.
    why = SDL_GetError();
    es = true;
    context = try_create(window, SDL_GL_CONTEXT_PROFILE_ES, 3, 0);
    if (context == nullptr) why += std::string("; OpenGL ES 3.0: ") + SDL_GetError();
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, old_profile);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, old_major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, old_minor);
  if (context == nullptr) return fail("no OpenGL 3.3 core context: " + why);

  const int version = epoxy_gl_version();
  // Follows the context that was really obtained, not the profile that was asked for.
  es = !epoxy_is_desktop_gl();
  if (!renderable_float(es, version)) {
    // Version and extensions can be queried only once a context is current, so an unsuitable one
    // is found this late. No record owns it yet, so it is deleted here. Version 30 prints as 3.0.
    SDL_GL_DeleteContext(context);
    return fail(std::string(es ? "OpenGL ES " : "OpenGL ") + std::to_string(version / 10) + "." +
                std::to_string(version % 10) + " without renderable float colour");
  }
  Qel1GlContext* c = new (std::nothrow) Qel1GlContext();
  if (c == nullptr) {
    SDL_GL_DeleteContext(context);
    return fail("out of memory");
  }
  c->window = window;
  c->context = context;
  c->es = es;
  c->version = version;
  const GLubyte* name = glGetString(GL_RENDERER);
  // glGetString can return null, which a std::string must not be built from.
  c->renderer = name != nullptr ? reinterpret_cast<const char*>(name) : "unknown";
  SDL_GL_SetSwapInterval(0);
  return c;
}

void Qel1GlContextDestroy(Qel1GlContext* context) {
  if (context == nullptr) return;
  // Detached from the thread first, so that the context is not current when it is deleted. GL
  // objects still alive must be released before this call.
  SDL_GL_MakeCurrent(context->window, nullptr);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context->context));
  delete context;
}

const char* Qel1GlShaderPrologue(const Qel1GlContext* context) {
  if (context != nullptr && context->es) {
    // GLSL requires the version directive ahead of everything else, so this text must open the
    // source. ES fragment shaders have no default float precision, hence the precision lines.
    return "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
  }
  return "#version 330 core\n";
}
