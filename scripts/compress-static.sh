#!/usr/bin/env bash
# Writes the brotli (.br) and gzip (.gz) copies of the text assets under static/ beside each
# file; the static file route sends the one the browser takes. A copy is remade when missing or
# older than its file; copies whose file is gone are removed. Safe to run any number of times.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/static"

command -v brotli >/dev/null || { echo "compress-static.sh: brotli ausente (scripts/install.sh)" >&2; exit 1; }

# Copies left behind by a removed or renamed file.
find . -type f \( -name '*.br' -o -name '*.gz' \) -print0 | while IFS= read -r -d '' packed; do
  [ -f "${packed%.*}" ] || rm -f "$packed"
done

# Text formats only: images and fonts other than ttf are compressed already. Files under
# 1 KB go out as they are.
find . -type f -size +1k \( -name '*.js' -o -name '*.mjs' -o -name '*.css' -o -name '*.svg' -o -name '*.json' \
  -o -name '*.webmanifest' -o -name '*.html' -o -name '*.map' -o -name '*.txt' -o -name '*.ttf' \) -print0 |
while IFS= read -r -d '' f; do
  [ "$f.br" -nt "$f" ] || brotli -q 11 -c "$f" > "$f.br"
  [ "$f.gz" -nt "$f" ] || gzip -9 -n -c "$f" > "$f.gz"
done
