#!/usr/bin/env bash
# Builds the Debian package with cpack from the finished build and checks its
# control fields and file list. It does not install the package.
set -euo pipefail
source "$(dirname "$0")/common.sh"

command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null \
  || { echo "dpkg-deb or dpkg-shlibdeps missing (package dpkg-dev)"; exit 77; }

cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work_dir" > "$work_dir/cpack.log" 2>&1 \
  || { cat "$work_dir/cpack.log" >&2; fail "cpack"; }
debs=("$work_dir"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
case "$(basename "$deb")" in
  dovedidezerorurovazo_*_"$(dpkg --print-architecture)".deb) ;;
  *) fail "unexpected package file name $(basename "$deb")" ;;
esac

dpkg-deb -I "$deb" > "$work_dir/info.txt"
expect_match "$work_dir/info.txt" "^ Package: dovedidezerorurovazo$"
expect_match "$work_dir/info.txt" "^ Architecture: $(dpkg --print-architecture)$"
expect_match "$work_dir/info.txt" "^ Version: [0-9]+\.[0-9]+\.[0-9]+-[0-9]+$"
expect_match "$work_dir/info.txt" "^ Maintainer: .+"
expect_match "$work_dir/info.txt" "^ Description: .{1,79}$"
depends=$(dpkg-deb -f "$deb" Depends)
depended_packages=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//; s/:.*//')

# The package that ships a library as this machine's dpkg knows it (merged
# /usr: registered under /lib or /usr/lib, whichever the release uses).
package_of_library() {
  local path=$1 candidate
  local owner
  for candidate in "$path" "$(readlink -f "$path")" "${path/#\/usr\/lib\//\/lib\/}" "${path/#\/lib\//\/usr\/lib\/}"; do
    owner=$(dpkg -S "$candidate" 2> /dev/null | awk -F'[:,]' 'NR == 1 { print $1 }') || true
    [ -n "$owner" ] && { echo "$owner"; return 0; }
  done
  return 1
}

# Every library the packaged binaries load comes from a package that Depends
# names. The names differ between releases (libqt5core5a on Debian 12,
# libqt5core5t64 on Debian 13), so they are read off this machine, not
# written here.
mkdir -p "$work_dir/root"
dpkg-deb -x "$deb" "$work_dir/root"
# (objdump fails on the files that are no ELF objects: README, headers.)
needed=$({ find "$work_dir/root" -type f -print0 | xargs -0 -r objdump -p 2> /dev/null || true; } \
  | awk '$1 == "NEEDED" { print $2 }' | sort -u)
[ -n "$needed" ] || fail "the packaged binaries name no libraries"
for soname in $needed; do
  # The package's own library and log library are in the package itself.
  [ -n "$(find "$work_dir/root" -name "$soname" -print -quit)" ] && continue
  path=$(ldconfig -p | awk -v soname="$soname" '$1 == soname && !found { print $NF; found = 1 }')
  [ -n "$path" ] || fail "no library $soname on this machine"
  package=$(package_of_library "$path") || fail "no package ships $path ($soname)"
  # Depends may name the package or a name it provides for its ABI (its
  # shlibs say which: libspdlog1.10 provides libspdlog1.10-fmt9).
  names=$(printf '%s\n%s\n' "$package" "$(dpkg-query -W -f='${Provides}' "$package" | tr ',' '\n' \
    | sed 's/^ *//; s/ .*//')")
  echo "$depended_packages" | grep -qxF -f <(echo "$names" | grep .) \
    || fail "Depends lacks $package (for $soname): $depends"
done
# The runtime packages, never their -dev packages.
if echo "$depends" | grep -q -- "-dev"; then
  fail "Depends names a -dev package: $depends"
fi
# Other packages' binaries can depend on the library through its shlibs entry,
# and ldconfig runs on install and removal.
dpkg-deb -I "$deb" shlibs > "$work_dir/shlibs.txt" || fail "no shlibs control file"
expect_match "$work_dir/shlibs.txt" "^dovEdIdeZerOrurovazo 1 dovedidezerorurovazo "
dpkg-deb -I "$deb" postinst | grep -q ldconfig || fail "postinst does not run ldconfig"

dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's|^\./|/|' > "$work_dir/files.txt"
usr=/usr
for line in \
  "$usr/$INSTALL_LIBDIR/dovEdIdeZerOrurovazo.so.1" \
  "$usr/$INSTALL_LIBDIR/dovEdIdeZerOrurovazo.so -> dovEdIdeZerOrurovazo.so.1" \
  "$usr/$INSTALL_INCLUDEDIR/dovEdIdeZerOrurovazo.h" \
  "$usr/$INSTALL_LIBDIR/pkgconfig/dovEdIdeZerOrurovazo.pc" \
  "$usr/$INSTALL_LIBDIR/cmake/dovEdIdeZerOrurovazo/dovEdIdeZerOrurovazoConfig.cmake" \
  "$usr/$INSTALL_LIBDIR/cmake/dovEdIdeZerOrurovazo/dovEdIdeZerOrurovazoConfigVersion.cmake" \
  "$usr/$INSTALL_LIBDIR/cmake/dovEdIdeZerOrurovazo/dovEdIdeZerOrurovazoTargets.cmake" \
  "$usr/$LOG_LIBRARY_DIR/ZarAvo.so" \
  "$usr/$INSTALL_DOCDIR/README.md" \
  "$usr/$INSTALL_DOCDIR/LICENSE"; do
  expect_line "$work_dir/files.txt" "$line"
done
if [ "${HAVE_REFSERVICE:-0}" = 1 ]; then
  expect_line "$work_dir/files.txt" "$usr/$INSTALL_BINDIR/refservice"
fi
if [ "${HAVE_DBTOOL:-0}" = 1 ]; then
  expect_line "$work_dir/files.txt" "$usr/$INSTALL_BINDIR/dbtool"
  expect_match "$work_dir/files.txt" "^$usr/$INSTALL_BINDIR/ZarAvo.so -> .*/ZarAvo.so$"
fi
# Nothing of the tests or the examples goes into the package.
if grep -qE "_tests$|example|/tests?/" "$work_dir/files.txt"; then
  fail "test or example files in the package: $(grep -E "_tests$|example|/tests?/" "$work_dir/files.txt")"
fi
echo "Debian package $(basename "$deb"): ok"
