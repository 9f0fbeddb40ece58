#!/usr/bin/env bash
# Page scripts live in static/js/<area>/*.js, never inline in templates: every script is
# parsed with `node --check`, and a template with an inline <script> block fails the check.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
count=0
while IFS= read -r -d '' f; do
  count=$((count + 1))
  node --check "$f" || { echo "syntax error: $f"; status=1; }
done < <(find static/js static/sw.js -name '*.js' -print0)
inline=$(grep -rnE '<script(\s+type="[^"]*")?\s*>' templates || true)
if [ -n "$inline" ]; then
  echo "inline scripts in templates (move them to static/js/<area>/):"
  echo "$inline"
  status=1
fi
echo "page scripts: $count checked, status $status"
exit $status
