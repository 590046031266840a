#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet: the Debian packages named in
# scripts/packages/*.txt (plus scripts/packages/<group>.list for each group named as an argument),
# then `npm ci` in every folder with a package-lock.json whose node_modules is missing or stale.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages/*.txt)
for group in "$@"; do
  lists+=("scripts/packages/$group.list")
done

wanted=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}" | tr -s ' \t' '\n' | sort -u)
missing=()
for package in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

locks=$(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build/*')
if [ -n "$locks" ] && ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

for lock in $locks; do
  folder=$(dirname "$lock")
  stamp="$folder/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "setup: npm ci in $folder"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
