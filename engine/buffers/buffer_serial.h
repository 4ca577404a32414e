// The process-wide serial number that every decoded buffer takes when it is made.
#pragma once

#include <cstdint>

// 1 for the first call in the process, then 2, 3, ...; safe from any thread.
uint32_t NextBufferSerial();
