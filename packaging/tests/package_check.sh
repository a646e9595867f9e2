#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as the field's
# tools do: its name, fields and contents (dpkg-deb), its dependencies taken
# from the binaries, the menu entry (desktop-file-validate), the AppStream
# metadata (appstreamcli), lintian's errors where lintian is installed; then
# unpacks it into a scratch root and runs the window smoke test on the
# unpacked program, which must find its bridge beside itself.
#
# usage: package_check.sh <cpack> <build-dir> <version> <app-id> <screenshot-tool> <wm-close-tool> <artefact-dir>
set -euo pipefail
cpack=$1 build=$2 version=$3 app_id=$4 screenshot=$5 wm_close=$6 artefacts=$7
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package: $*" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
deb="$scratch/varnhelm_${version}_${arch}.deb"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
[ -f "$deb" ] || fail "no $(basename "$deb") (made: $(cd "$scratch" && ls ./*.deb 2>/dev/null))"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnhelm ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' >"$scratch/depends"
# FreeRDP's are opened on the first RDP connection, not linked.
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libssl3 libssh-4 libicu72 libfreerdp2-2 libwinpr2-2 libfreerdp-client2-2; do
  grep -qxF "$lib" "$scratch/depends" || fail "Depends lacks $lib: $depends"
done

# Every path in the package, links with their targets.
dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' >"$scratch/contents"
for path in ./usr/lib/varnhelm/varnhelm ./usr/lib/varnhelm/varnhelm-mcp \
  ./usr/lib/varnhelm/THIRD_PARTY_NOTICES.md ./usr/lib/varnhelm/legal/EULA.en.txt ./usr/lib/varnhelm/legal/EULA.ko.txt \
  ./usr/bin/varnhelm ./usr/share/applications/varnhelm.desktop \
  ./usr/share/icons/hicolor/scalable/apps/varnhelm.svg ./usr/share/icons/hicolor/256x256/apps/varnhelm.png \
  "./usr/share/metainfo/$app_id.metainfo.xml" ./usr/share/doc/varnhelm/copyright ./usr/share/doc/varnhelm/changelog.gz; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
outside=$(grep -v '^\./$\|^\./usr/' "$scratch/contents" || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/varnhelm.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "the AppStream metadata is not valid"; }
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "none")' \
  "$root/usr/share/icons/hicolor/256x256/apps/varnhelm.png")
[ "$size" = 256x256 ] || fail "the PNG icon is $size"
if command -v lintian >/dev/null; then
  lintian --fail-on error --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
fi

# The unpacked program with the MCP listener on, which copies the bridge it
# finds beside itself into the data home at its start.
mkdir -p "$HOME/smoke-data"
printf '{"ai": {"enabled": true, "mcp": {"enabled": true}}}\n' >"$HOME/smoke-data/settings.json"
"$here/../../tests/smoke/window_smoke.sh" "$root/usr/bin/varnhelm" "$screenshot" "$wm_close" "$artefacts/package" ||
  fail "the unpacked program did not pass the window smoke test"
copy="$XDG_DATA_HOME/Varnhelm/bin/varnhelm-mcp"
cmp -s "$copy" "$root/usr/lib/varnhelm/varnhelm-mcp" || fail "the bridge beside the unpacked program was not copied to $copy"
echo "package: $(basename "$deb") checked, unpacked and started; Depends: $depends"
