// Thread quality of service.
//
// Some systems schedule threads by a quality-of-service class (the front-end
// raises its main thread to "user interactive"). This system has no such
// classes, so the hook accepts every request and changes nothing; the normal
// scheduler already serves the main thread well enough for 60 Hz frames.
#pragma once

enum class PlatformQosClass : int {
  kUserInteractive = 0x21,
  kUserInitiated = 0x19,
  kDefault = 0x15,
  kUtility = 0x11,
  kBackground = 0x09,
};

// Sets the calling thread's class and relative priority (0 or below); returns
// 0 for success like the system call it stands in for. Has no effect here.
int platform_set_thread_qos(PlatformQosClass qos_class, int relative_priority);
