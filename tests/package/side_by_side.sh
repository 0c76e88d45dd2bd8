#!/usr/bin/env bash
# The Qt 5 and the Qt 6 build's Debian packages installed on one machine at
# once: dpkg takes all of them (no file in two packages), a C host, a
# Python host and a Widgets host of each major use its own package and load
# their own library, and purging all of them leaves nothing behind.
# Run from the Qt 6 build, with QT5_BUILD_DIR naming a finished Qt 5 build.
# Root only, on a machine where none of the packages is installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ -f "${QT5_BUILD_DIR:-}/CPackConfig.cmake" ] \
  || { echo "no finished Qt 5 build to install beside this one (QT5_BUILD_DIR=${QT5_BUILD_DIR:-})"; exit 77; }
qt5_packages=(dovedidezerorurovazo-tools dovedidezerorurovazo-dev dovedidezerorurovazo1)
claim_machine_for_packages "${qt5_packages[@]}" "$DEB_DEV" "$DEB_RUNTIME"

make_debian_packages
mkdir "$work_dir/qt5-debs"
cpack --config "$QT5_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work_dir/qt5-debs" > "$work_dir/cpack-qt5.log" 2>&1 \
  || { cat "$work_dir/cpack-qt5.log" >&2; fail "cpack of the Qt 5 build"; }
# Whatever happens below, the machine ends as it began.
purge_step="dpkg_with_lock --purge ${qt5_packages[*]} $DEB_DEV $DEB_RUNTIME"
cleanup_steps+=("$purge_step")

dpkg_with_lock --install "$work_dir"/qt5-debs/*.deb "$deb_runtime" "$deb_dev" \
  || { cat "$work_dir/dpkg.log" >&2; fail "installing both builds' packages at once"; }
qt5_library=$(dpkg -L dovedidezerorurovazo1 | grep '/dovEdIdeZerOrurovazo\.so\.1$')
qt6_library="/usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1"
[ "$qt5_library" != "$qt6_library" ] || fail "both builds install $qt6_library"

# A C host (pkg-config), a Python host (ctypes) and a Widgets host (CMake
# package) of each build, against the installed reference service (Qt 5
# build's tools package).
start_refservice /usr/bin/refservice
run_installed_c_host "$work_dir/c-host-5" dovedidezerorurovazo-dev "$qt5_library" "$service_address"
run_installed_c_host "$work_dir/c-host-6" "$DEB_DEV" "$qt6_library" "$service_address"
# The Qt 5 build by the name the loader finds in the system's folder.
run_python_host "$work_dir/python-host-5.out" dovEdIdeZerOrurovazo.so.1 "$service_address"
run_python_host "$work_dir/python-host-6.out" "$qt6_library" "$service_address"
start_ftp_server
run_widgets_host "$work_dir/widgets-host-5" 5 /usr
run_widgets_host "$work_dir/widgets-host-6" 6 /usr
ldd "$work_dir/widgets-host-6/widgets-host" | grep "libQt5" > /dev/null && fail "the Qt 6 Widgets host loads Qt 5"
stop_refservice

[ ! -e /usr/bin/logs ] || fail "a host made /usr/bin/logs"
purge_and_expect_gone "${qt5_packages[@]}" "$DEB_DEV" "$DEB_RUNTIME"
forget_step "$purge_step"
echo "Qt 5 and Qt 6 packages side by side: ok"
