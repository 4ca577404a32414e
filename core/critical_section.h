// The re-entrant lock that guards every queue, pool and list of the engine.
#pragma once

#include "platform/critical_section.h"

// A Win32-style critical section: the thread that holds it may enter it again.
using CriticalSection = platform::CriticalSection;
