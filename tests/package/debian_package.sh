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
depended_packages=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for runtime in libqt5core5a libqt5network5 libcurl4 libc6 libstdc++6; do
  echo "$depended_packages" | grep -qxF "$runtime" || fail "Depends lacks $runtime: $depends"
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
