#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere, checks
# it, builds the C host (pkg-config) and the Qt host (CMake package) from the
# moved tree alone and runs them and the Python host (ctypes) against a
# reference service started here.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ -z "${REFSERVICE_BIN:-}" ]; then
  echo "refservice is not part of this build: nothing to run the hosts against"
  exit 77
fi

# ---- Install, then move: nothing may depend on the install prefix ----

cmake --install "$BUILD_DIR" --prefix "$work_dir/staged" > "$work_dir/install.log" \
  || { cat "$work_dir/install.log" >&2; fail "cmake --install"; }
mv "$work_dir/staged" "$work_dir/prefix"
prefix="$work_dir/prefix"
libdir="$prefix/$LIBRARY_DIR"
bindir="$prefix/$INSTALL_BINDIR"

# ---- The installed tree ----

expect_file "$libdir/dovEdIdeZerOrurovazo.so.1"
expect_link_to "$libdir/dovEdIdeZerOrurovazo.so" dovEdIdeZerOrurovazo.so.1
readelf -d "$libdir/dovEdIdeZerOrurovazo.so.1" > "$work_dir/dynamic.txt"
expect_match "$work_dir/dynamic.txt" 'Library soname: \[dovEdIdeZerOrurovazo\.so\.1\]'
cmp -s "$SOURCE_DIR/include/dovEdIdeZerOrurovazo.h" "$prefix/$HEADER_DIR/dovEdIdeZerOrurovazo.h" \
  || fail "the installed header differs from include/dovEdIdeZerOrurovazo.h"
pkgconfig_dir="$prefix/$INSTALL_LIBDIR/pkgconfig"
expect_file "$pkgconfig_dir/$INSTALL_NAME.pc"
cmake_dir="$prefix/$INSTALL_LIBDIR/cmake/$INSTALL_NAME"
for file in "${INSTALL_NAME}Config.cmake" "${INSTALL_NAME}ConfigVersion.cmake" dovEdIdeZerOrurovazoTargets.cmake; do
  expect_file "$cmake_dir/$file"
done
# A host of the imported target links the library alone.
if grep -q INTERFACE_LINK_LIBRARIES "$cmake_dir/dovEdIdeZerOrurovazoTargets.cmake"; then
  fail "the imported target carries link dependencies into its hosts"
fi
if grep -v '^ *#' "$cmake_dir/${INSTALL_NAME}Config.cmake" | grep 'find_dependency(' > /dev/null; then
  fail "the package config looks for dependencies its target does not need"
fi
expect_file "$prefix/$LOG_LIBRARY_DIR/ZarAvo.so"
nm -D --defined-only "$prefix/$LOG_LIBRARY_DIR/ZarAvo.so" > "$work_dir/zaravo.txt"
for entry in Initial WriteLog WriteFileLog; do
  expect_match "$work_dir/zaravo.txt" " T $entry\$"
done
# The programs live beside the log library, with relative links in bin/;
# nothing else is in bin/.
for program in $([ "${HAVE_REFSERVICE:-0}" = 1 ] && echo refservice) $([ "${HAVE_DBTOOL:-0}" = 1 ] && echo dbtool); do
  [ "${INSTALLS_TOOLS:-0}" = 1 ] || break
  expect_file "$prefix/$TOOLS_DIR/$program"
  expect_link_to "$bindir/$program" "$(realpath -m --relative-to="/$INSTALL_BINDIR" "/$TOOLS_DIR")/$program"
done
if [ "${INSTALLS_TOOLS:-0}" = 1 ] && [ "${HAVE_DBTOOL:-0}" = 1 ]; then
  [ "$(readlink -f "$prefix/$TOOLS_DIR/ZarAvo.so")" = "$(readlink -f "$prefix/$LOG_LIBRARY_DIR/ZarAvo.so")" ] \
    || fail "no log library beside $prefix/$TOOLS_DIR/dbtool"
fi
if [ -d "$bindir" ] && [ -n "$(find "$bindir" -name '*.so')" ]; then
  fail "libraries in $bindir: $(find "$bindir" -name '*.so')"
fi
expect_file "$prefix/$DOC_DIR/README.md"
expect_file "$prefix/$DOC_DIR/LICENSE"
expect_document_links "$prefix" "$DOC_DIR"
if [ "${INSTALLS_TOOLS:-0}" != 1 ] && [ -d "$bindir" ]; then
  fail "this build installs no programs, but $bindir holds $(ls "$bindir")"
fi

# ---- pkg-config finds the moved tree ----

export PKG_CONFIG_PATH="$pkgconfig_dir"
pkg_prefix=$(pkg-config --variable=prefix "$INSTALL_NAME")
[ "$(cd "$pkg_prefix" && pwd -P)" = "$(cd "$prefix" && pwd -P)" ] \
  || fail "pkg-config places the prefix at $pkg_prefix, not $prefix"
[ "$(pkg-config --modversion "$INSTALL_NAME")" != "" ] || fail "no version in the .pc file"
expect_plain_c_flags
# Every folder it gives is the moved tree's, also where pkg-config guesses
# the prefix from the file's folder (--define-prefix).
expect_pc_folders "" 0
expect_pc_folders "" 0 --define-prefix
# The description names the Qt major of this build.
description=$(sed -n 's/^Description: //p' "$pkgconfig_dir/$INSTALL_NAME.pc")
grep -F "the Qt $QT_MAJOR build, for hosts without Qt or with Qt $QT_MAJOR" <<< "$description" > /dev/null \
  || fail "the .pc description does not name Qt $QT_MAJOR: $description"

# ---- The CMake package refuses a project of the other Qt major ----

expect_other_qt_refused "$work_dir/other-qt-host" "$prefix"

# No include path or library path of the build may reach an example.
check_no_tree_paths() {
  if grep -qE -- "-I *($SOURCE_DIR|$BUILD_DIR)|-L *($SOURCE_DIR|$BUILD_DIR)|-isystem *($SOURCE_DIR|$BUILD_DIR)" "$1"; then
    cat "$1" >&2
    fail "$2 reads headers or libraries from the source or build tree"
  fi
}

# ---- The C host, through pkg-config ----

mkdir "$work_dir/c-host"
(cd "$work_dir/c-host" && make -f "$SOURCE_DIR/examples/c-host/Makefile" PACKAGE="$INSTALL_NAME" CFLAGS="-O2 -Werror") \
  > "$work_dir/c-host-build.log" 2>&1 || { cat "$work_dir/c-host-build.log" >&2; fail "building the C host"; }
check_no_tree_paths "$work_dir/c-host-build.log" "the C host"

# ---- The Qt host, through the CMake package ----

cmake -S "$SOURCE_DIR/examples/qt-host" -B "$work_dir/qt-host" -DHOST_QT_MAJOR="$QT_MAJOR" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS="-Werror" > "$work_dir/qt-host-build.log" 2>&1 \
  && cmake --build "$work_dir/qt-host" >> "$work_dir/qt-host-build.log" 2>&1 \
  || { cat "$work_dir/qt-host-build.log" >&2; fail "building the Qt host"; }
expect_match "$work_dir/qt-host/CMakeCache.txt" "^${INSTALL_NAME}_DIR:PATH=$cmake_dir\$"
check_no_tree_paths "$work_dir/qt-host/compile_commands.json" "the Qt host"
[ -f "$work_dir/qt-host/ZarAvo.so" ] || fail "the Qt host's build put no ZarAvo.so beside it"

# ---- A reference service on a free port ----

# The installed one where this build installs it.
if [ "${INSTALLS_TOOLS:-0}" = 1 ]; then
  start_refservice "$bindir/refservice"
else
  start_refservice "$REFSERVICE_BIN"
fi
address=$service_address

export LD_LIBRARY_PATH="$libdir"

# The C host has no Qt: the library serves it on a Qt thread of its own,
# with the Qt host's results, and it logs through the ZarAvo.so beside it.
cp "$prefix/$LOG_LIBRARY_DIR/ZarAvo.so" "$work_dir/c-host/"
mkdir "$work_dir/c-host-logs"
ZARAVO_LOG_DIR="$work_dir/c-host-logs" "$work_dir/c-host/c-host" "$address" \
  > "$work_dir/c-host.out" 2> "$work_dir/c-host.err" \
  || { cat "$work_dir/c-host.out" "$work_dir/c-host.err" >&2; fail "the C host"; }
expect_host_session "$work_dir/c-host.out"
expect_match "$work_dir/c-host-logs/DuVidEruZazuzariz.log" "初始化成功：$address"

# The Python host loads the installed library through ctypes.
run_python_host "$work_dir/python-host.out" "$libdir/dovEdIdeZerOrurovazo.so.1" "$address"

# The Qt host runs the whole session and logs through its ZarAvo.so.
mkdir "$work_dir/qt-host-logs"
ZARAVO_LOG_DIR="$work_dir/qt-host-logs" "$work_dir/qt-host/qt-host" "$address" \
  > "$work_dir/qt-host.out" 2> "$work_dir/qt-host.err" \
  || { cat "$work_dir/qt-host.out" "$work_dir/qt-host.err" >&2; fail "the Qt host"; }
expect_host_session "$work_dir/qt-host.out"
expect_match "$work_dir/qt-host-logs/DuVidEruZazuzariz.log" "初始化成功：$address"
expect_match "$work_dir/refservice.err" "^POST /demo/app/login 200 code=0 "

# dbtool of the moved tree finds its library and its log without help.
if [ "${INSTALLS_TOOLS:-0}" = 1 ] && [ "${HAVE_DBTOOL:-0}" = 1 ]; then
  mkdir "$work_dir/dbtool-logs"
  env -u LD_LIBRARY_PATH ZARAVO_LOG_DIR="$work_dir/dbtool-logs" "$bindir/dbtool" init --url "$address" \
    > "$work_dir/dbtool.out" 2>&1 || { cat "$work_dir/dbtool.out" >&2; fail "the installed dbtool"; }
  expect_match "$work_dir/dbtool-logs/DuVidEruZazuzariz.log" "初始化成功：$address"
fi

# The Widgets host: a login, a select with the progress callback and an
# upload through the network-manager FTP function.
start_ftp_server
run_widgets_host "$work_dir/widgets-host" "$QT_MAJOR" "$prefix"

stop_refservice
echo "installed tree, C host, Python host, Qt host, Widgets host and dbtool: ok"
