#!/usr/bin/env bash
# Builds Ombrix and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec "${OMBRIX_BUILD_DIR:-build}/bin/ombrix"
