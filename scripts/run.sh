#!/usr/bin/env bash
# Installs what is missing, builds the standalone app (Release) and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target VESk_Standalone
exec build/release/VESk_artefacts/Release/Standalone/VESk "$@"
