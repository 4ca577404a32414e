// Folders of this process: the executable's, the library module's and the application-data folder,
// and creation of nested folders. Paths are UTF-16 and use "/" as the separator.
#pragma once

#include <string>

// The folder of the process's executable (its path cut before the last "/").
std::u16string GetExeDir();

// The folder of the module that holds this code (the library, or the executable it is linked
// into), without a trailing "/".
std::u16string GetModuleDir();

// The user's application-data folder ($XDG_DATA_HOME, else $HOME/.local/share) without a trailing
// "/"; empty when none is known.
std::u16string GetAppDataPath();

// Creates every missing folder of `path` (up to its first NUL), each with mode 0700 since they
// hold logs and recordings. True when the folder exists afterwards. The component before the
// first "/" is taken as existing, so a relative path's first folder is never created.
bool CreateDirectories(const std::u16string& path);
