// The named objects this process made (the video event and mapping): the stamps that keep their
// names apart, and the registry that lets the exit of the player process (also by a signal)
// remove their names: on this system they outlive the process otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class ProcessObject { kEvent, kMapping };

// The second number of a new name of `kind`: the low 32 bits of time(), raised to one above the
// last stamp of that kind when it is not above it (modulo 2^32), so that no two objects of one
// kind in this process ever share a name, however many are made in one second. Objects made
// under one name would otherwise share one object, which the first to close removes, and a
// later one made again under it would no longer be the one the others use.
uint32_t NextNameStamp(ProcessObject kind);

// Makes the object (`make`, true when made) and registers its name as one step under the
// registry's lock, so that an exit removes every name it could leave. False, with `make` not
// run, once the exit hook has run; false when `make` fails (nothing registered).
bool CreateProcessObject(ProcessObject kind, const std::string& name,
                         const std::function<bool()>& make);
// Once the object is closed.
void UnregisterProcessObject(ProcessObject kind, const std::string& name);

// The exit hook: removes every registered name and makes no more. Handles and views stay valid,
// so threads that still use them are not disturbed before the process ends.
void RemoveProcessObjects();

// The player process's ways out: platform::ExitProcess runs RemoveProcessObjects first, and
// SIGTERM, SIGINT and SIGHUP end the process as the host going away does, through ExitProcess,
// with the exit status 128 + the signal's number (what a shell reports for a process a signal
// ended). Before the process makes its first object.
void RemoveProcessObjectsAtEveryExit();
