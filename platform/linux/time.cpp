// Clocks and sleeping on the monotonic clock; the local time from the real-time clock.
#include "platform/time.h"

#include <time.h>

#include <cerrno>

#include "platform/linux/deadline.h"

namespace platform {

namespace {

// Each function here takes a single timespec sample and converts it on its own, so the seconds and
// the fraction belong to the same instant; spans of time are measured on a clock that changes of
// the date do not move.
timespec Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts;
}

}  // namespace

uint32_t TimeGetTime() {
  const timespec ts = Now(CLOCK_MONOTONIC);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps after 49.7 days, as timeGetTime does
}

int64_t MonotonicMicros() {
  const timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Sleep(uint32_t ms) {
  const timespec deadline = MonotonicDeadline(ms);
  // The deadline is absolute and fixed before the loop, so a sleep cut short by a signal goes on
  // for the remainder only.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

LocalTime GetLocalTime() {
  const timespec ts = Now(CLOCK_REALTIME);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  LocalTime t{};
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace platform
