// orvel-player: the player process. It hands its main thread to the library's StartApp, which
// reads the command line, connects to the host's pipes and plays; the process normally ends from
// inside (exit code 0) when the host says "Stop" or goes away.
#include "orvel/player_app.h"

int main() {
  const int result = StartApp();
  // -2: no "ipc" argument (254); -1: the pipes could not be connected (255).
  return result == -2 ? 254 : result == -1 ? 255 : result;
}
