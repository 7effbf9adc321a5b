#!/usr/bin/env bash
# Installs VESk for the current user, without root: the plug-ins where hosts look for one
# user's plug-ins, the app, its menu entry and icon under ~/.local.
#   ~/.vst3/VESk.vst3   ~/.lv2/VESk.lv2   ~/.local/bin/vesk
#   ~/.local/share/applications/vesk.desktop   ~/.local/share/icons/hicolor/<n>x<n>/apps/vesk.png
# Builds (Release) in build/release first when needed.
#   scripts/install-user.sh [--uninstall] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

uninstall=0
if [ "${1:-}" = "--uninstall" ]; then
    uninstall=1
    shift
fi
build=${1:-build/release}
vst3=$HOME/.vst3 lv2=$HOME/.lv2 local=$HOME/.local

if [ $uninstall -eq 1 ]; then
    rm -rf "$vst3/VESk.vst3" "$lv2/VESk.lv2" "$local/bin/vesk" "$local/share/applications/vesk.desktop"
    rm -f "$local"/share/icons/hicolor/*/apps/vesk.png
    echo "VESk removed from $vst3, $lv2 and $local"
    exit 0
fi

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" --target VESk_VST3 VESk_LV2 VESk_Standalone vesk_icons

# Install into a staging root, then move each part to where it belongs for one user.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /prefix > /dev/null
mkdir -p "$vst3" "$lv2" "$local/bin" "$local/share"
rm -rf "$vst3/VESk.vst3" "$lv2/VESk.lv2"
cp -a "$stage/prefix/lib/vst3/VESk.vst3" "$vst3/"
cp -a "$stage/prefix/lib/lv2/VESk.lv2" "$lv2/"
cp -a "$stage/prefix/bin/vesk" "$local/bin/"
cp -a "$stage/prefix/share/." "$local/share/"
command -v update-desktop-database > /dev/null && update-desktop-database -q "$local/share/applications" || true

echo "VESk installed: $vst3/VESk.vst3, $lv2/VESk.lv2, $local/bin/vesk (with its menu entry)"
case ":$PATH:" in *":$local/bin:"*) ;; *) echo "note: $local/bin is not on your PATH" ;; esac
