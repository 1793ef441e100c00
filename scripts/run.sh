#!/usr/bin/env bash
# Installs what is missing, builds Pravolo, starts the bundled practice service and then the client.
# The service keeps its database in build/practice.db and stops when the client ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The same options as scripts/test.sh's for the same folder, so that neither undoes the other's;
# only the program and the service are built here.
cmake -S . -B build -G Ninja -DPRAVOLO_SANITIZE=OFF -DPRAVOLO_BUILD_TESTS=ON -DPRAVOLO_BUILD_BENCH=ON >/dev/null
cmake --build build -j2 --target pravolo pravolo-server

build/server/pravolo-server --db build/practice.db &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
# Wait until the service answers before the client asks it for its banner.
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break
  sleep 0.1
done

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: the client runs on a virtual screen (Xvfb)." >&2
  xvfb-run -a -s "-screen 0 1280x1024x24" build/src/pravolo
else
  build/src/pravolo
fi
