#!/usr/bin/env bash
# Builds the Debian package from this build tree into a scratch folder and checks what it holds.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/tessellwright_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./opt/tessellwright/tessellwright ./opt/tessellwright/libTallowgate.so \
            ./opt/tessellwright/libFerrowind.so ./opt/tessellwright/7z \
            ./opt/tessellwright/guide/index.html ./usr/share/applications/tessellwright.desktop \
            ./usr/share/icons/hicolor/scalable/apps/tessellwright.svg \
            ./usr/share/icons/hicolor/256x256/apps/tessellwright.png; do
    if ! grep -qF " $path" <<<"$contents"; then
        echo "missing from the package: $path"
        exit 1
    fi
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in 7zip fonts-wqy-microhei libqt6widgets6 libqt6sql6-sqlite; do
    grep -q "$dep" <<<"$depends" || { echo "missing dependency: $dep"; exit 1; }
done
grep -q libqt6sql6-psql <<<"$(dpkg-deb -f "$deb" Recommends)" || { echo "missing recommendation: libqt6sql6-psql"; exit 1; }
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/tessellwright.desktop"
echo "package ok: $(basename "$deb")"
