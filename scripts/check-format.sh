#!/usr/bin/env bash
# Fails when a tracked (or new, not ignored) C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' |
  xargs -0 -r clang-format --dry-run --Werror
scripts/check-app-includes.sh
scripts/check-page.sh
