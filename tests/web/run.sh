#!/usr/bin/env bash
# The browser tests of qvhost serve (serve.test.mjs), as ctest runs them: puppeteer-core installed
# exactly as package-lock.json says (npm ci; it downloads no browser), then node's test runner.
# Usage: tests/web/run.sh [QVHOST]   (default: build/bin/qvhost, or $QVHOST)
set -euo pipefail
cd "$(dirname "$0")"
export QVHOST=${1:-${QVHOST:-$PWD/../../build/bin/qvhost}}
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "tests/web/run.sh: node and npm are needed for the browser tests" >&2
  exit 1
fi
# Installed again only when the lock file changed since the last install.
if ! cmp -s package-lock.json node_modules/.qv-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.qv-installed-lock
fi
exec node --test --test-reporter=spec serve.test.mjs
