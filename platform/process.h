// The running process: id, command line, priority class, exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

uint32_t CurrentProcessId();

// The process's arguments as it got them (/proc/self/cmdline), the program first.
std::vector<std::string> CommandLineArguments();

// The command line as one text: the arguments joined by single blanks, those with a blank or a
// double quote quoted as CommandLineToArgvW would split them back.
std::string CommandLineText();

// Priority classes by their Win32 numbers.
inline constexpr uint32_t IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr uint32_t HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x00000100;

// Background processing mode: the process's I/O is scheduled only when no other I/O waits.
inline constexpr uint32_t PROCESS_MODE_BACKGROUND_BEGIN = 0x00100000;
inline constexpr uint32_t PROCESS_MODE_BACKGROUND_END = 0x00200000;

// Sets the nice value of every thread of the process for the class (idle 19, below normal 10,
// normal 0, above normal -5, high -10, realtime -20). PROCESS_MODE_BACKGROUND_BEGIN puts every
// thread in the idle I/O class and PROCESS_MODE_BACKGROUND_END back in the default one (the
// nice values stay: an unprivileged process could never raise them again);
// ERROR_PROCESS_MODE_ALREADY_BACKGROUND / ERROR_PROCESS_MODE_NOT_BACKGROUND when the process is
// already in / not in that mode. ERROR_SUCCESS, ERROR_INVALID_PARAMETER for an unknown class, or
// ERROR_ACCESS_DENIED / ERROR_PRIVILEGE_NOT_HELD when the system refuses.
uint32_t SetPriorityClass(uint32_t priority_class);

// The class whose nice value the process has now (the nearest one at or above it).
uint32_t GetPriorityClass();

// A function run by ExitProcess before the process ends, one at a time: the application removes
// what it made. The trace log needs none: its lines are in the file, flushed ones on the disk.
using ExitHook = void (*)();
void SetExitHook(ExitHook hook);

// Runs the exit hook, then ends the process at once with `code`: no static destructor runs
// under threads that still run.
[[noreturn]] void ExitProcess(uint32_t code);

// Takes the signals that ask a process to end (SIGTERM, SIGINT, SIGHUP): each one runs
// `on_signal` with its number on a thread of its own, an ordinary thread where any call may be
// made (the signal handler itself only passes the number on), so `on_signal` can end the process
// with ExitProcess. A signal that is ignored when this is called (a process started under nohup,
// or in the background by a shell without job control) stays ignored. Later calls only change
// the function. False when the thread cannot be started: the signals keep their actions.
using TerminationHandler = void (*)(int signal_number);
bool HandleTerminationSignals(TerminationHandler on_signal);

}  // namespace platform
