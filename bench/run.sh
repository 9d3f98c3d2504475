#!/usr/bin/env bash
# Builds Ombrix and prints its benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
"${OMBRIX_BUILD_DIR:-build}/bin/clockbench"
