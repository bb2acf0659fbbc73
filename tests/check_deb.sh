#!/usr/bin/env bash
# Builds the Debian package from this build tree into a scratch folder and checks what it holds,
# that it leaves the maker's libraries alone, and that lintian finds no error in it.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/tessellwright_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./opt/tessellwright/tessellwright ./opt/tessellwright/sim/libTallowgate.so \
            ./opt/tessellwright/sim/libFerrowind.so ./opt/tessellwright/7z \
            ./opt/tessellwright/station ./opt/tessellwright/tessellwright-station \
            ./opt/tessellwright/station-policy.ini \
            ./lib/udev/rules.d/60-tessellwright.rules ./lib/systemd/system/tessellwright.service \
            ./usr/share/doc/tessellwright/copyright \
            ./usr/share/doc/tessellwright/changelog.gz \
            ./opt/tessellwright/guide/index.html ./opt/tessellwright/guide/zh_CN/index.html \
            ./usr/share/applications/tessellwright.desktop \
            ./usr/share/icons/hicolor/scalable/apps/tessellwright.svg \
            ./usr/share/icons/hicolor/256x256/apps/tessellwright.png; do
    if ! grep -qF " $path" <<<"$contents"; then
        echo "missing from the package: $path"
        exit 1
    fi
done
depends=$(dpkg-deb -f "$deb" Depends)
# The maker's libraries go beside the executable; the package must never own those paths, or
# an upgrade would overwrite the engineer's files.
for path in ./opt/tessellwright/libTallowgate.so ./opt/tessellwright/libFerrowind.so; do
    if grep -qF " $path" <<<"$contents"; then
        echo "the package owns the maker's library path: $path"
        exit 1
    fi
done
for dep in 7zip fonts-wqy-microhei libqt6widgets6 libqt6gui6 libqt6sql6-sqlite; do
    grep -q "$dep" <<<"$depends" || { echo "missing dependency: $dep"; exit 1; }
done
# No package is named twice (once by hand, once by the dependency scan), and the engineer's USB
# tools are recommended.
twice=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sort | uniq -d)
[ -z "$twice" ] || { echo "named twice in Depends: $twice"; exit 1; }
recommends=$(dpkg-deb -f "$deb" Recommends)
for rec in libqt6sql6-psql usbutils udev; do
    tr ',' '\n' <<<"$recommends" | sed -E 's/^ *//; s/[ (].*//' | grep -qx "$rec" || { echo "missing recommendation: $rec"; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
# The program reads its policy through a link to the root-owned file the post-install makes.
[ "$(readlink "$out/root/opt/tessellwright/station-policy.ini")" = /etc/tessellwright/station.ini ] ||
    { echo "station-policy.ini does not link to /etc/tessellwright/station.ini"; exit 1; }
dpkg-deb -e "$deb" "$out/control"
grep -q '/etc/tessellwright/station.ini' "$out/control/postinst" || { echo "postinst makes no station policy"; exit 1; }
desktop-file-validate "$out/root/usr/share/applications/tessellwright.desktop"
# The service runs the program under line control as its own user in the station group, with the
# devices reachable; it comes disabled: no enablement link, and no maintainer script enables,
# starts or restarts it (a station must not open its servers, or lose a run, by an install).
unit=$out/root/lib/systemd/system/tessellwright.service
for line in 'ExecStart=/opt/tessellwright/tessellwright --serve' 'User=tessellwright' 'Group=plugdev' \
            'WorkingDirectory=/var/opt/tessellwright' 'UMask=0002' 'SuccessExitStatus=143 130' \
            'ReadWritePaths=/var/opt/tessellwright'; do
    grep -qxF "$line" "$unit" || { echo "the service unit lacks: $line"; exit 1; }
done
if grep -q '^PrivateDevices=' "$unit"; then echo "the service unit hides the devices"; exit 1; fi
if grep -qF ' ./etc/systemd/' <<<"$contents"; then echo "the package enables the service"; exit 1; fi
if grep -nE '(systemctl|deb-systemd-invoke)[^#]* (enable|start|restart|try-restart|reload-or-restart)|deb-systemd-helper[^#]* enable' \
        "$out/control"/*; then
    echo "a maintainer script enables or starts the service"
    exit 1
fi
# The 7z link names the program of the 7-Zip package the package depends on.
target=$(readlink "$out/root/opt/tessellwright/7z")
owner=$(dpkg -S "$target" | cut -d: -f1)
grep -qw "$owner" <<<"$depends" || { echo "7z links to $target of $owner, not a dependency"; exit 1; }
# Unpack, reinstall over a stand-in for the maker's library, and remove, into a scratch root:
# the maker's bytes survive all of it, and our simulator comes back in sim/. Only unpack and
# remove run here, whose maintainer scripts change nothing outside the scratch root.
root=$out/station-root
admin=$out/admin
mkdir -p "$root" "$admin/updates" "$admin/info"
touch "$admin/status"
scratch_dpkg() { dpkg --instdir="$root" --admindir="$admin" --force-script-chrootless --force-not-root "$@" >/dev/null; }
scratch_dpkg --unpack "$deb"
printf 'maker library bytes' >"$root/opt/tessellwright/libTallowgate.so"
scratch_dpkg --unpack "$deb"
[ "$(cat "$root/opt/tessellwright/libTallowgate.so")" = "maker library bytes" ] || { echo "reinstall replaced the maker's library"; exit 1; }
[ -f "$root/opt/tessellwright/sim/libTallowgate.so" ] || { echo "reinstall lost the simulator"; exit 1; }
scratch_dpkg --remove tessellwright
[ "$(cat "$root/opt/tessellwright/libTallowgate.so")" = "maker library bytes" ] || { echo "removal took the maker's library"; exit 1; }

if command -v lintian >/dev/null; then
    lintian --no-tag-display-limit "$deb" >"$out/lintian.txt" 2>&1 || true
    if grep -q '^E:' "$out/lintian.txt"; then
        cat "$out/lintian.txt"
        exit 1
    fi
fi
echo "package ok: $(basename "$deb")"
