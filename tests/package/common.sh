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

for variable in BUILD_DIR SOURCE_DIR INSTALL_LIBDIR INSTALL_INCLUDEDIR INSTALL_BINDIR INSTALL_DOCDIR LOG_LIBRARY_DIR; do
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
  for variable in DEB_RUNTIME DEB_DEV DEB_TOOLS VERSION; do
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
  if [ "${HAVE_DBTOOL:-0}" = 1 ] || [ "${HAVE_REFSERVICE:-0}" = 1 ]; then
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
