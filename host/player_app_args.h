// The argument table of the application object: how the player process's arguments and an
// in-process host's command line become keys and values.
#pragma once

#include <map>
#include <string>
#include <vector>

using PlayerAppArgs = std::map<std::u16string, std::u16string>;

// Appends the pieces of `text` between occurrences of `sep`, in order; the rest after the last
// separator (possibly empty) always comes last, so an empty text gives one empty piece.
void SplitWString(std::vector<std::u16string>* out, const std::u16string& text,
                  const std::u16string& sep);

// The player process's arguments, the program first. A token that begins with "-" or "/" and is
// longer than two units names a key (without its first unit) and empties it; each later token
// that is no such key sets it, the last one staying; shorter dash tokens are skipped, and so is
// every token before the first key. The program path is never a key (it begins with "/" here).
void ParseCommandLineArgs(const std::vector<std::u16string>& argv, PlayerAppArgs* args);

// An in-process host's command line: split on single blanks and read in pairs; when the first
// token of a pair holds "/" anywhere, the key made of it without its first unit gets the second
// token (the empty text when the line ends first).
void ParseInProcessArgs(const std::u16string& cmdline, PlayerAppArgs* args);
