// Paths of this module, this executable and the user's application-data folder.
#pragma once

#include <string>

namespace platform {

// The absolute path of the loaded file (library or executable) that contains `address`, resolved
// once per file (also for a library opened by a relative name); empty when it cannot be found.
std::string ModulePathFromAddress(const void* address);

// The absolute path of the running executable (/proc/self/exe).
std::string ExecutablePath();

// The user's application-data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share,
// else the home folder from the user database + "/.local/share"; empty when none is known.
std::string AppDataFolder();

// The folder that holds the named pipes ($XDG_RUNTIME_DIR when absolute, else /tmp/orvel-<uid>,
// made 0700). Empty when /tmp/orvel-<uid> is not a folder of ours that only we can enter.
std::string RuntimeFolder();

}  // namespace platform
