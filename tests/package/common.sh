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

# Installing and packaging are made for the Qt 5 build so far.
if [ "${QT_MAJOR:-5}" != 5 ]; then
  echo "Qt ${QT_MAJOR} build: installing and packaging are not made for it yet"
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
