#!/usr/bin/env bash
# Fresh machine to demo: installs what is needed, builds, and runs `qvhost demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/bin/qvhost demo "$@"
