#!/usr/bin/env bash
# Installs the build into a temporary root as `cmake --install` does for a user, checks the
# tree and loads the installed LV2 with lv2info; then builds the Debian package, checks its
# control fields and unpacks it to check the same tree under /usr.
#   check-install.sh BUILD_DIR LV2_URI
set -euo pipefail
build=$1 uri=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

check_tree() { # ROOT PREFIX
    local p=$1$2
    for f in lib/vst3/VESk.vst3/Contents/x86_64-linux/VESk.so \
             lib/lv2/VESk.lv2/manifest.ttl lib/lv2/VESk.lv2/dsp.ttl lib/lv2/VESk.lv2/libVESk.so \
             share/applications/vesk.desktop; do
        [ -s "$p/$f" ] || fail "$2/$f missing"
    done
    [ -x "$p/bin/vesk" ] || fail "$2/bin/vesk missing or not executable"
    for n in 48 64 128 256; do
        local icon=$p/share/icons/hicolor/${n}x$n/apps/vesk.png
        [ "$(head -c 8 "$icon" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is no PNG"
    done
    grep -q '^Exec=vesk$' "$p/share/applications/vesk.desktop" || fail "the desktop file does not start bin/vesk"
    grep -q '^Icon=vesk$' "$p/share/applications/vesk.desktop" || fail "the desktop file names no icon vesk"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$p/share/applications/vesk.desktop" || fail "desktop-file-validate"
    fi
    LV2_PATH=$p/lib/lv2 lv2info "$uri" > "$work/lv2info.txt" 2>&1 || fail "lv2info failed"
    grep -Eq "^[[:space:]]*Name:[[:space:]]+VESk" "$work/lv2info.txt" || fail "lv2info does not find VESk under $2/lib/lv2"
    grep -q "Binary:.*$p/lib/lv2/VESk.lv2/libVESk.so" "$work/lv2info.txt" || fail "lv2info's binary is not the installed one"
}

echo "# cmake --install into DESTDIR, prefix /usr/local"
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local > "$work/install.log"
check_tree "$work/root" /usr/local

echo "# cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = vesk ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libasound2 libfreetype6; do
    [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib"
done
dpkg-deb -x "$deb" "$work/debroot"
[ ! -e "$work/debroot/usr/local" ] || fail "the package installs into /usr/local"
check_tree "$work/debroot" /usr

[ $fails -eq 0 ] && echo "install tree and package are complete"
exit $((fails > 0))
