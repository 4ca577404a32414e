#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs a host against what it installed,
# as a host's developers do: the compiler and pkg-config alone, nothing of the source tree's but
# the host program (tests/sdk/sdk_host.cpp). Checks that the player process runs from the prefix
# (it finds the library beside it) and that the host uses the installed library. The prefix is
# removed afterwards.
#   tests/install/check_install.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: check_install.sh BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
pc="$(find "$prefix" -name orvel.pc -print -quit)"
if [ -z "$pc" ]; then
  echo "install: no orvel.pc under $prefix" >&2
  exit 1
fi
export PKG_CONFIG_PATH="$(dirname "$pc")"
"${CXX:-c++}" -std=c++17 -Wall -Wextra -Werror "$root/tests/sdk/sdk_host.cpp" \
  $(pkg-config --cflags --libs orvel) -o "$prefix/sdk_host"

# The host's library is the installed one, found through the runpath pkg-config gave it.
library="$(ldd "$prefix/sdk_host" | awk '$1 == "OrvelVideoPlayer64.so" { print $3 }')"
case "$library" in
  "$prefix"/*) ;;
  *) echo "install: the host loads '$library', not the installed library" >&2; exit 1 ;;
esac

# Their trace log goes where the build's own sdk test keeps it, so that no new lock is made.
export XDG_DATA_HOME="$build/tests/sdk/data" ORVEL_WAVE_DEVICE=null
player="$(pkg-config --variable=player orvel)"
status=0
"$player" >/dev/null 2>&1 || status=$?
if [ "$status" != 254 ]; then
  echo "install: $player without arguments exited $status, not 254 (StartApp's -2)" >&2
  exit 1
fi
"$prefix/sdk_host" "$build/test-media/short.mp4" 2>/dev/null
echo "install: a host built with pkg-config against $prefix runs"
