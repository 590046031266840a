#!/usr/bin/env bash
# Fails when the page's JavaScript, CSS or HTML differs from what prettier makes of it, or when
# eslint finds a fault in its scripts (among them markup built from text).
set -euo pipefail
cd "$(dirname "$0")/../ui"
npx --no-install prettier --check --log-level warn .
npx --no-install eslint --max-warnings 0 .
