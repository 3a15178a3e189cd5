#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and e2e (under Xvfb) on the real
# backend, then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer (the
# sanitizer options and leak suppressions are in the asan test preset).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
# The unit tests first, on their own: some time our code, and the GUI tests would load the machine.
ctest --preset asan -j "$jobs" -L unit
# The GUI tests time the main loop; under the sanitiser they run one at a time (the e2e tests take
# turns anyway).
ctest --preset asan -j 1 -LE unit
