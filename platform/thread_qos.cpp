/*
 * Ignores both arguments and reports success, leaving the thread's scheduling unchanged.
 */
#include "platform/thread_qos.h"

int platform_set_thread_qos(PlatformQosClass, int) { return 0; }
