// The named objects this process made (the video event and mapping), kept so that the exit of
// the player process can remove their names: on this system they outlive the process otherwise.
#pragma once

#include <string>

enum class ProcessObject { kEvent, kMapping };

// Register a name before the object is made and unregister it once it is closed.
void RegisterProcessObject(ProcessObject kind, const std::string& name);
void UnregisterProcessObject(ProcessObject kind, const std::string& name);

// The exit hook: removes every registered name. Handles and views stay valid, so threads that
// still use them are not disturbed before the process ends.
void RemoveProcessObjects();
