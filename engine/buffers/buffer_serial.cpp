// The process-wide buffer serial counter.
#include "engine/buffers/buffer_serial.h"

#include "core/auto_lock.h"
#include "core/critical_section.h"

uint32_t NextBufferSerial() {
  // Never destroyed: buffers may still be made by threads that outlive static destruction.
  static CriticalSection* lock = new CriticalSection;
  static uint32_t next = 1;
  AutoLock guard(lock);
  return next++;
}
