#!/usr/bin/env bash
# The Qt 5 and the Qt 6 build's Debian packages installed on one machine at
# once: dpkg takes all of them (no file in two packages), a C host and a
# Widgets host of each major build against its own package and load their
# own library, and purging all of them leaves nothing behind.
# Run from the Qt 6 build, with QT5_BUILD_DIR naming a finished Qt 5 build.
# Root only, on a machine where none of the packages is installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "not root: the packages are not installed"; exit 77; }
take_system_package_lock
[ -f "${QT5_BUILD_DIR:-}/CPackConfig.cmake" ] \
  || { echo "no finished Qt 5 build to install beside this one (QT5_BUILD_DIR=${QT5_BUILD_DIR:-})"; exit 77; }
qt5_packages=(dovedidezerorurovazo-tools libdovedidezerorurovazo-dev libdovedidezerorurovazo1)
for package in "${qt5_packages[@]}" "$DEB_DEV" "$DEB_RUNTIME"; do
  if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "installed"; then
    echo "$package is installed on this machine: left alone"
    exit 77
  fi
done

make_debian_packages
mkdir "$work_dir/qt5-debs"
cpack --config "$QT5_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work_dir/qt5-debs" > "$work_dir/cpack-qt5.log" 2>&1 \
  || { cat "$work_dir/cpack-qt5.log" >&2; fail "cpack of the Qt 5 build"; }
cleanup_steps+=("dpkg --purge ${qt5_packages[*]} $DEB_DEV $DEB_RUNTIME > /dev/null 2>&1")

dpkg --install "$work_dir"/qt5-debs/*.deb "$deb_runtime" "$deb_dev" > "$work_dir/dpkg.log" 2>&1 \
  || { cat "$work_dir/dpkg.log" >&2; fail "installing both builds' packages at once"; }

# c_host <major> <pkg-config name> <library it must load>
c_host() {
  local dir="$work_dir/c-host-$1" loaded
  mkdir "$dir"
  (cd "$dir" && env -u PKG_CONFIG_PATH make -f "$SOURCE_DIR/examples/c-host/Makefile" PACKAGE="$2" CFLAGS="-O2 -Werror") \
    > "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "building the C host against $2"; }
  env -u LD_LIBRARY_PATH "$dir/c-host" "http://127.0.0.1:9/" > "$dir.out" 2>&1 \
    || { cat "$dir.out" >&2; fail "the C host of $2"; }
  expect_line "$dir.out" "DoWord2Pyjc: 0 ZW"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$dir/c-host" | awk '$1 == "dovEdIdeZerOrurovazo.so.1" { print $3 }')
  [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$3")" ] \
    || fail "the C host of $2 loads $loaded, not $3"
}
qt5_library=$(dpkg -L libdovedidezerorurovazo1 | grep '/dovEdIdeZerOrurovazo\.so\.1$')
qt6_library="/usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1"
[ "$qt5_library" != "$qt6_library" ] || fail "both builds install $qt6_library"
c_host 5 dovEdIdeZerOrurovazo "$qt5_library"
c_host 6 "$INSTALL_NAME" "$qt6_library"

# A Widgets host of each major through its CMake package, against the
# installed reference service (Qt 5 build's tools package).
start_refservice /usr/bin/refservice
start_ftp_server
run_widgets_host "$work_dir/widgets-host-5" 5 /usr
run_widgets_host "$work_dir/widgets-host-6" 6 /usr
ldd "$work_dir/widgets-host-6/widgets-host" | grep -q "libQt5" && fail "the Qt 6 Widgets host loads Qt 5"
stop_refservice

all_files=$( (dpkg -L "${qt5_packages[@]}" "$DEB_DEV" "$DEB_RUNTIME") | sort -u)
dpkg --purge "${qt5_packages[@]}" "$DEB_DEV" "$DEB_RUNTIME" > "$work_dir/dpkg.log" 2>&1 \
  || { cat "$work_dir/dpkg.log" >&2; fail "purging both builds' packages"; }
cleanup_steps=("${cleanup_steps[@]:0:${#cleanup_steps[@]}-1}")
for file in $all_files; do
  if [ -e "$file" ] && [ ! -d "$file" ]; then
    fail "$file stays after the purge"
  fi
done
echo "Qt 5 and Qt 6 packages side by side: ok"
