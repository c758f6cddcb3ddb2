#!/usr/bin/env bash
# Installs everything Vantrel needs on Debian 12, idempotently: Debian packages, then npm packages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$root/scripts/apt-packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js: the machine's own when there is one (Debian's npm conflicts with newer Node builds that bring
# their own npm), else Debian's nodejs and npm.
node_pkgs=()
if ! command -v node >/dev/null 2>&1; then
  node_pkgs=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  node_pkgs=(npm)
fi
if [ "${#node_pkgs[@]}" -gt 0 ]; then
  echo "[setup] installing: ${node_pkgs[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${node_pkgs[@]}"
fi

# npm packages for the browser tests (node_modules stays inside the tree, ignored by git).
if [ -f "$root/package.json" ]; then
  if [ ! -d "$root/node_modules" ] || [ "$root/package.json" -nt "$root/node_modules/.package-lock.json" ]; then
    (cd "$root" && npm install --no-audit --no-fund --loglevel=error)
  fi
fi
