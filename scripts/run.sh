#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it (needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target quelto
exec build/default/src/quelto "$@"
