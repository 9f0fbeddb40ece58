#!/usr/bin/env bash
# Builds the Debian package zorv-pcm_<version>_amd64.deb from a release build:
#   /usr/bin/zorv-pcm                       the server (also "backup" and "restore")
#   /usr/share/zorv-pcm/{templates,static}  pages and browser assets (vendored libraries included)
#   /etc/zorv-pcm/zorv-pcm.env              the settings, a commented example (a conffile)
#   /lib/systemd/system/zorv-pcm.service    the hardened service unit
# Depends: comes from the binary's shared libraries (dpkg-shlibdeps).
# Usage: scripts/build-deb.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, build/deb)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=${1:-build}
OUT=${2:-$BUILD/deb}
BIN="$BUILD/zorv-pcm"
[ -x "$BIN" ] || { echo "build-deb.sh: $BIN not built (make build)" >&2; exit 1; }
[ -d static/vendor ] || { echo "build-deb.sh: static/vendor missing (scripts/install.sh)" >&2; exit 1; }

VERSION=${APP_VERSION:-$( [ -f VERSION ] && tr -d ' \n' <VERSION || echo 1.0.0 )}
STAGE=$(mktemp -d -t zorv-deb.XXXXXX)
trap 'rm -rf "$STAGE"' EXIT
PKG="$STAGE/root"

install -d "$PKG/DEBIAN" "$PKG/usr/bin" "$PKG/usr/share/zorv-pcm" "$PKG/usr/share/doc/zorv-pcm" \
           "$PKG/etc/zorv-pcm" "$PKG/lib/systemd/system"
install -m 0755 "$BIN" "$PKG/usr/bin/zorv-pcm"
strip --strip-unneeded "$PKG/usr/bin/zorv-pcm"
cp -r templates "$PKG/usr/share/zorv-pcm/templates"
# Precompressed twins (.br, .gz) travel with the assets when the build made them.
bash scripts/compress-static.sh
cp -r static "$PKG/usr/share/zorv-pcm/static"
echo "$VERSION" >"$PKG/usr/share/zorv-pcm/VERSION"
install -m 0644 packaging/debian/zorv-pcm.env "$PKG/etc/zorv-pcm/zorv-pcm.env"
install -m 0644 packaging/debian/zorv-pcm.service "$PKG/lib/systemd/system/zorv-pcm.service"
install -m 0644 README.md "$PKG/usr/share/doc/zorv-pcm/README.md"
[ -f docs/nginx-zorv-pcm.conf ] && install -m 0644 docs/nginx-zorv-pcm.conf "$PKG/usr/share/doc/zorv-pcm/"
install -m 0755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm "$PKG/DEBIAN/"
echo "/etc/zorv-pcm/zorv-pcm.env" >"$PKG/DEBIAN/conffiles"
find "$PKG/usr/share" -type d -exec chmod 0755 {} +
find "$PKG/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps wants a source package's control file beside it.
mkdir -p "$STAGE/src/debian"
printf 'Source: zorv-pcm\n\nPackage: zorv-pcm\nArchitecture: amd64\n' >"$STAGE/src/debian/control"
DEPENDS=$(cd "$STAGE/src" && dpkg-shlibdeps -O -e "$PKG/usr/bin/zorv-pcm" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$DEPENDS" ] || { echo "build-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
SIZE=$(du -sk --exclude=DEBIAN "$PKG" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@DEPENDS@/$DEPENDS/" -e "s/@SIZE@/$SIZE/" \
  packaging/debian/control.in >"$PKG/DEBIAN/control"

mkdir -p "$OUT"
DEB="$OUT/zorv-pcm_${VERSION}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$PKG" "$DEB" >/dev/null
echo "$DEB"
