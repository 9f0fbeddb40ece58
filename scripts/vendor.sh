#!/usr/bin/env bash
# Copies the browser libraries the pages use from node_modules into
# static/vendor/. The pages load them from there, never from a CDN, so they
# keep working without a network. Safe to run any number of times: each
# vendor folder is rebuilt from scratch.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
nm="$root/node_modules"
out="$root/static/vendor"

need() {
  if [ ! -f "$1" ]; then
    echo "vendor.sh: arquivo ausente: $1 (execute 'npm install' primeiro)" >&2
    exit 1
  fi
}

# copy SRC DEST_DIR [map]: copies SRC (and SRC.map when present) into DEST_DIR.
copy() {
  need "$1"
  cp -f "$1" "$2/"
  if [ -f "$1.map" ]; then cp -f "$1.map" "$2/"; fi
}

fresh() { rm -rf "$1"; mkdir -p "$1"; }

# Bootstrap 5: stylesheet and script. The script without Popper: it serves only the
# dropdowns, tooltips and popovers, which no page uses, and every page would pay for
# running it.
fresh "$out/bootstrap"
copy "$nm/bootstrap/dist/css/bootstrap.min.css" "$out/bootstrap"
copy "$nm/bootstrap/dist/js/bootstrap.min.js" "$out/bootstrap"

# Bootstrap Icons: the stylesheet expects its fonts in ./fonts/.
fresh "$out/bootstrap-icons/fonts"
copy "$nm/bootstrap-icons/font/bootstrap-icons.min.css" "$out/bootstrap-icons"
for f in bootstrap-icons.woff2 bootstrap-icons.woff; do
  copy "$nm/bootstrap-icons/font/fonts/$f" "$out/bootstrap-icons/fonts"
done

# The pages' one vendor stylesheet: Bootstrap and the icons the application names, with their
# font cut down to them (scripts/build-ui-css.py; Debian's python3-fonttools).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$root/scripts/build-ui-css.py" "$nm" "$out" >/dev/null

# Chart.js 4 (UMD build, exposes window.Chart).
fresh "$out/chartjs"
copy "$nm/chart.js/dist/chart.umd.min.js" "$out/chartjs"

# ZXing browser build (UMD, exposes window.ZXingBrowser; the decoding library is
# bundled inside it): barcodes read through the device camera.
fresh "$out/zxing"
copy "$nm/@zxing/browser/umd/zxing-browser.min.js" "$out/zxing"

# Swagger UI (exposes window.SwaggerUIBundle): the API document's page, /api/docs. Without
# the source maps, which are larger than the bundle.
fresh "$out/swagger-ui"
for f in swagger-ui-bundle.js swagger-ui.css; do
  need "$nm/swagger-ui-dist/$f"
  cp -f "$nm/swagger-ui-dist/$f" "$out/swagger-ui/"
done

echo "vendor.sh: bibliotecas copiadas para $out"
