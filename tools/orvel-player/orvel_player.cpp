// orvel-player: the player process. It hands its main thread to the library's StartApp, which
// reads the command line, connects to the host's pipes and plays; the process normally ends from
// inside (exit code 0) when the host says "Stop" or goes away.
#include <cstdio>
#include <cstring>

#include "orvel/player_app.h"

namespace {

const char kUsage[] =
    "usage: orvel-player -ipc SUFFIX -videoinfo BASE64 -initstatus BASE64\n"
    "The player process, started by its host, which listens first on the Unix-domain stream\n"
    "sockets ORVEL_IPC_PIPE_S_SUFFIX (messages to the host) and ORVEL_IPC_PIPE_C_SUFFIX (its\n"
    "commands) in $XDG_RUNTIME_DIR, else /tmp/orvel-UID. -videoinfo and -initstatus are the\n"
    "Base64 of two JSON documents: the video information (videourl, output_width,\n"
    "output_height, headers, ...) and the initial status (volume, hard_decode,\n"
    "adapter_index). It sends 1000 with the name of the video frames' event, plays, writes\n"
    "each frame into the shared memory it names in 1001, and runs until the host sends\n"
    "\"Stop\" or closes its sockets. The host contract is docs/HOST.md of the source tree.\n"
    "Exit status: 0 after Stop or once the host has gone, 254 without -ipc, 255 when the\n"
    "sockets cannot be connected, 128 + N after the signal N (SIGTERM, SIGINT, SIGHUP).\n";

}  // namespace

int main(int argc, char** argv) {
  // A host never passes these: the command line it gives holds keys and Base64 values only.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  const int result = StartApp();
  // -2: no "ipc" argument (254); -1: the pipes could not be connected (255).
  return result == -2 ? 254 : result == -1 ? 255 : result;
}
