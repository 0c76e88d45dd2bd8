# Shared by the package tests: checks that name what failed, and a temporary
# folder removed on every exit.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

expect_file() {
  [ -f "$1" ] && [ ! -L "$1" ] || fail "$1 is missing or not a regular file"
}

expect_link_to() {
  [ -L "$1" ] || fail "$1 is not a symbolic link"
  [ "$(readlink "$1")" = "$2" ] || fail "$1 points to $(readlink "$1"), not $2"
}

# expect_line <file> <exact line>
expect_line() {
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "no line \"$2\" in $1"; }
}

# expect_match <file> <extended regular expression>
expect_match() {
  grep -qE -- "$2" "$1" || { cat "$1" >&2; fail "nothing matches \"$2\" in $1"; }
}

# A sanitizer build's binaries need the sanitizer runtime loaded first; they
# are not what hosts or a package get.
if [ "${SANITIZED_BUILD:-0}" = 1 ]; then
  echo "sanitizer build: nothing to install or package"
  exit 77
fi

for variable in BUILD_DIR SOURCE_DIR INSTALL_LIBDIR INSTALL_BINDIR LIBRARY_DIR HEADER_DIR DOC_DIR LOG_LIBRARY_DIR INSTALL_NAME QT_MAJOR; do
  [ -n "${!variable:-}" ] || fail "$variable is not set (run through ctest)"
done

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/doved-package.XXXXXX")
cleanup_steps=()
cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do
    eval "$step" || true
  done
  rm -rf "$work_dir"
}
trap cleanup EXIT

# make_debian_packages: cpack's Debian packages of the finished build in
# $work_dir/debs; sets deb_runtime, deb_dev and deb_tools (empty when the
# build has no tools) to their files.
make_debian_packages() {
  command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null \
    || { echo "dpkg-deb or dpkg-shlibdeps missing (package dpkg-dev)"; exit 77; }
  for variable in DEB_RUNTIME DEB_DEV VERSION; do
    [ -n "${!variable:-}" ] || fail "$variable is not set (run through ctest)"
  done
  mkdir -p "$work_dir/debs"
  cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work_dir/debs" > "$work_dir/cpack.log" 2>&1 \
    || { cat "$work_dir/cpack.log" >&2; fail "cpack"; }
  if grep -q "CMake Warning" "$work_dir/cpack.log"; then
    cat "$work_dir/cpack.log" >&2
    fail "cpack warned"
  fi
  local architecture expected=2
  architecture=$(dpkg --print-architecture)
  deb_runtime="$work_dir/debs/${DEB_RUNTIME}_${VERSION}-1_$architecture.deb"
  deb_dev="$work_dir/debs/${DEB_DEV}_${VERSION}-1_$architecture.deb"
  deb_tools=""
  if [ "${INSTALLS_TOOLS:-0}" = 1 ] && { [ "${HAVE_DBTOOL:-0}" = 1 ] || [ "${HAVE_REFSERVICE:-0}" = 1 ]; }; then
    deb_tools="$work_dir/debs/${DEB_TOOLS}_${VERSION}-1_$architecture.deb"
    expected=3
  fi
  local deb made
  for deb in "$deb_runtime" "$deb_dev" $deb_tools; do
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work_dir/debs")"
  done
  made=$(find "$work_dir/debs" -maxdepth 1 -name '*.deb' | wc -l)
  [ "$made" -eq "$expected" ] || fail "cpack made $made packages, not $expected: $(ls "$work_dir/debs")"
}

# stop_on_exit <pid>: the background server <pid> is stopped (and waited
# for) when the script exits, unless forget_stop <pid> comes first.
stop_on_exit() {
  cleanup_steps=("kill -TERM $1 2>/dev/null; wait $1 2>/dev/null" "${cleanup_steps[@]}")
}
forget_stop() {
  local step kept=()
  for step in "${cleanup_steps[@]}"; do
    [ "$step" = "kill -TERM $1 2>/dev/null; wait $1 2>/dev/null" ] || kept+=("$step")
  done
  cleanup_steps=("${kept[@]}")
}

# start_refservice <binary>: a reference service on a free port with its
# database in $work_dir, stopped on exit; sets refservice_pid and
# service_address.
start_refservice() {
  local binary=$1 port=""
  # The background job opens its output files when it gets to run, which on
  # a busy machine is after the first look for the listening line: they
  # exist from the start.
  : > "$work_dir/refservice.out"
  : > "$work_dir/refservice.err"
  # (9>&-: a server does not hold the install lock of the script.)
  "$binary" --port 0 --database "$work_dir/demo.sqlite" \
    > "$work_dir/refservice.out" 2> "$work_dir/refservice.err" 9>&- &
  refservice_pid=$!
  stop_on_exit "$refservice_pid"
  for _ in $(seq 300); do
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work_dir/refservice.out")
    [ -n "$port" ] && break
    kill -0 "$refservice_pid" 2> /dev/null || { cat "$work_dir/refservice.err" >&2; fail "refservice did not start"; }
    sleep 0.1
  done
  [ -n "$port" ] || fail "refservice printed no listening line"
  service_address="http://127.0.0.1:$port/"
}

# stop_refservice: stops it now, and fails unless it stops cleanly.
stop_refservice() {
  forget_stop "$refservice_pid"
  kill -TERM "$refservice_pid"
  wait "$refservice_pid" || fail "refservice did not stop cleanly"
}

# start_ftp_server: the tests' pyftpdlib server on a free port, stopped on
# exit; anonymous has full rights in $ftp_root. Sets ftp_port.
start_ftp_server() {
  ftp_root="$work_dir/ftp-anonymous"
  mkdir -p "$ftp_root" "$work_dir/ftp-root" "$work_dir/ftp-readonly"
  : > "$work_dir/ftp.out"
  # Debian's python3, which has python3-pyftpdlib.
  /usr/bin/python3 "$SOURCE_DIR/tests/files/ftpserver.py" --root "$work_dir/ftp-root" \
    --readonly-root "$work_dir/ftp-readonly" --anonymous-root "$ftp_root" \
    --command-log "$work_dir/ftp-commands.log" > "$work_dir/ftp.out" 2> "$work_dir/ftp.err" 9>&- &
  local pid=$!
  stop_on_exit "$pid"
  ftp_port=""
  for _ in $(seq 300); do
    ftp_port=$(sed -n '1s/^\([0-9][0-9]*\)$/\1/p' "$work_dir/ftp.out")
    [ -n "$ftp_port" ] && break
    kill -0 "$pid" 2> /dev/null || { cat "$work_dir/ftp.err" >&2; fail "the FTP server did not start"; }
    sleep 0.1
  done
  [ -n "$ftp_port" ] || fail "the FTP server printed no port"
}

# run_widgets_host <build dir> <Qt major> <CMAKE_PREFIX_PATH>: builds the
# Widgets example host against an installed tree and runs it offscreen
# against the running reference service and FTP server.
run_widgets_host() {
  local dir=$1 major=$2 prefix_path=$3
  cmake -S "$SOURCE_DIR/examples/widgets-host" -B "$dir" -DHOST_QT_MAJOR="$major" \
    -DCMAKE_PREFIX_PATH="$prefix_path" -DCMAKE_CXX_FLAGS="-Werror" > "$dir.log" 2>&1 \
    && cmake --build "$dir" >> "$dir.log" 2>&1 \
    || { cat "$dir.log" >&2; fail "building the Widgets host (Qt $major)"; }
  QT_QPA_PLATFORM=offscreen ZARAVO_LOG_DIR="$dir/logs" "$dir/widgets-host" "$service_address" \
    "ftp://anonymous:guest@127.0.0.1:$ftp_port/widgets-host.txt" > "$dir.out" 2>&1 \
    || { cat "$dir.out" >&2; fail "the Widgets host (Qt $major)"; }
  expect_line "$dir.out" "DBLogin: 0, token of 32 characters"
  expect_match "$dir.out" '^DBDoProgressInterface: 0 \{"code":0,.*"rows":\[\{"name":"张伟"\}\]'
  expect_line "$dir.out" "DoUploadFtpFileContent: 0"
  [ "$(cat "$ftp_root/widgets-host.txt")" = "uploaded by widgets-host" ] \
    || fail "the Widgets host's upload did not arrive whole"
  rm -f "$ftp_root/widgets-host.txt"
}

# take_system_package_lock: one test on this machine at a time installs the
# project's packages, whichever build tree or ctest run it belongs to (a
# lock file under /run/lock, held until the script exits).
take_system_package_lock() {
  exec 9> /run/lock/dovedidezerorurovazo-package-tests.lock
  flock --timeout 600 9 || fail "another package test held the install lock for ten minutes"
}
