# Shared by the package tests: checks that name what failed, and a temporary
# folder removed on every exit.
#
# The tests run under pipefail, so a pipeline's reader reads to the end
# (grep > /dev/null, sed -n 1p): one that stops early (grep -q, head) can end
# its writer with SIGPIPE on a busy machine and fail the pipeline at random,
# silently where set -e takes it.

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
  for variable in DEB_RUNTIME DEB_DEV DEB_RELEASE VERSION; do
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
  deb_runtime="$work_dir/debs/${DEB_RUNTIME}_${VERSION}-${DEB_RELEASE}_$architecture.deb"
  deb_dev="$work_dir/debs/${DEB_DEV}_${VERSION}-${DEB_RELEASE}_$architecture.deb"
  deb_tools=""
  if [ "${INSTALLS_TOOLS:-0}" = 1 ] && { [ "${HAVE_DBTOOL:-0}" = 1 ] || [ "${HAVE_REFSERVICE:-0}" = 1 ]; }; then
    deb_tools="$work_dir/debs/${DEB_TOOLS}_${VERSION}-${DEB_RELEASE}_$architecture.deb"
    expected=3
  fi
  local deb made
  for deb in "$deb_runtime" "$deb_dev" $deb_tools; do
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work_dir/debs")"
  done
  made=$(find "$work_dir/debs" -maxdepth 1 -name '*.deb' | wc -l)
  [ "$made" -eq "$expected" ] || fail "cpack made $made packages, not $expected: $(ls "$work_dir/debs")"
}

# forget_step <step>: a cleanup step that is no longer needed, found by its
# text wherever it stands.
forget_step() {
  local step kept=()
  for step in "${cleanup_steps[@]}"; do
    [ "$step" = "$1" ] || kept+=("$step")
  done
  cleanup_steps=("${kept[@]}")
}

# stop_on_exit <pid>: the background server <pid> is stopped (and waited
# for) when the script exits, unless forget_stop <pid> comes first. Servers
# go first, before the steps that were there already.
stop_step() { echo "kill -TERM $1 2>/dev/null; wait $1 2>/dev/null"; }
stop_on_exit() {
  cleanup_steps=("$(stop_step "$1")" "${cleanup_steps[@]}")
}
forget_stop() {
  forget_step "$(stop_step "$1")"
}

# wait_for_port <pid> <output> <sed script> <errors> <what>: waits (30 s at
# most) until the first line of a starting server's output names its port,
# and prints the port; fails when the server dies or names none.
wait_for_port() {
  local pid=$1 output=$2 script=$3 errors=$4 what=$5 port=""
  for _ in $(seq 300); do
    port=$(sed -n "$script" "$output")
    [ -n "$port" ] && { echo "$port"; return 0; }
    kill -0 "$pid" 2> /dev/null || { cat "$errors" >&2; fail "$what did not start"; }
    sleep 0.1
  done
  fail "$what printed no port"
}

# start_refservice <binary>: a reference service on a free port with its
# database in $work_dir, stopped on exit; sets refservice_pid and
# service_address.
start_refservice() {
  local binary=$1 port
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
  port=$(wait_for_port "$refservice_pid" "$work_dir/refservice.out" \
    '1s/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work_dir/refservice.err" refservice)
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
  ftp_port=$(wait_for_port "$pid" "$work_dir/ftp.out" '1s/^\([0-9][0-9]*\)$/\1/p' "$work_dir/ftp.err" "the FTP server")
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

# claim_machine_for_packages <package>...: the tests that install packages
# on this machine run as root only, one at a time on the machine whichever
# build tree or ctest run they belong to (a lock file under /run/lock, held
# until the script exits), and only where none of the packages is installed:
# they must not replace what a user installed. Skips (77) otherwise.
claim_machine_for_packages() {
  [ "$(id -u)" -eq 0 ] || { echo "not root: the packages are not installed"; exit 77; }
  exec 9> /run/lock/dovedidezerorurovazo-package-tests.lock
  flock --timeout 600 9 || fail "another package test held the install lock for ten minutes"
  local package
  for package in "$@"; do
    if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep "installed" > /dev/null; then
      echo "$package is installed on this machine: left alone"
      exit 77
    fi
  done
}

# dpkg_with_lock <dpkg arguments>: dpkg, with its output in
# $work_dir/dpkg.log. dpkg takes one caller at a time (apt too): wait for
# another's turn to end.
dpkg_with_lock() {
  for _ in $(seq 120); do
    if dpkg "$@" > "$work_dir/dpkg.log" 2>&1; then
      return 0
    fi
    grep -q "lock" "$work_dir/dpkg.log" || return 1
    sleep 1
  done
  return 1
}

# purge_and_expect_gone <package>...: purges the installed packages and
# fails when one of their files stays (the folders they share with other
# packages, /usr/lib or /usr/bin, stay).
purge_and_expect_gone() {
  local files file
  files=$(dpkg -L "$@" | sort -u)
  dpkg_with_lock --purge "$@" || { cat "$work_dir/dpkg.log" >&2; fail "purging $*"; }
  for file in $files; do
    if [ -e "$file" ] && [ ! -d "$file" ]; then
      fail "$file stays after purging $*"
    fi
  done
}

# expect_plain_c_flags: pkg-config, with the environment it is called in,
# finds the package and gives a C host no Qt or libcurl flags (its own name,
# dovEdIdeZerOrurovazo-qt6, has "qt" in it).
expect_plain_c_flags() {
  local flags
  flags=$(pkg-config --cflags --libs "$INSTALL_NAME") || fail "pkg-config does not find $INSTALL_NAME"
  if grep -qE "QT_|Qt[A-Z]|/qt[56]([/ ]|$)|curl" <<< "$flags"; then
    fail "pkg-config gives a C host Qt or libcurl flags: $flags"
  fi
}

# expect_pc_folders <root> <normalised: 0 or 1> [pkg-config option]: the
# folders that pkg-config gives a host (-I, -L and the Qt 6 build's run
# path, system folders kept), under <root> ("" for this machine), hold the
# header, the link name and the library; with 1 each is an absolute path
# with no "." or ".." in it, as a Debian package's must be: a run path
# through a folder that only the -dev package makes leads nowhere on a
# machine with the runtime package alone.
expect_pc_folders() {
  local root=$1 normalised=$2 flags flag dir want seen=""
  shift 2
  flags=$(pkg-config "$@" --keep-system-cflags --keep-system-libs --cflags --libs "$INSTALL_NAME") \
    || fail "pkg-config does not find $INSTALL_NAME"
  for flag in $flags; do
    case "$flag" in
      -I*) dir=${flag#-I} want=dovEdIdeZerOrurovazo.h ;;
      -L*) dir=${flag#-L} want=dovEdIdeZerOrurovazo.so ;;
      -Wl,-rpath,*) dir=${flag#-Wl,-rpath,} want=dovEdIdeZerOrurovazo.so.1 ;;
      *) continue ;;
    esac
    [ -e "$root$dir/$want" ] || fail "pkg-config's $flag: no $want in $root$dir"
    if [ "$normalised" = 1 ] && [ "$(realpath -ms "$dir")" != "$dir" ]; then
      fail "pkg-config's $flag is not an absolute, normalised path"
    fi
    seen="$seen $want"
  done
  for want in dovEdIdeZerOrurovazo.h dovEdIdeZerOrurovazo.so; do
    grep -F " $want" <<< "$seen" > /dev/null || fail "pkg-config gives no folder of $want: $flags"
  done
  if [ "$LIBRARY_DIR" != "$INSTALL_LIBDIR" ] && ! grep -F " dovEdIdeZerOrurovazo.so.1" <<< "$seen" > /dev/null; then
    fail "pkg-config gives no run path to the library's own folder: $flags"
  fi
}

# expect_host_session <output>: the lines of the example hosts' session
# (C, Python, Qt) against the reference service's demo service.
expect_host_session() {
  expect_line "$1" "DBInit: 0"
  expect_line "$1" "DBLogin: 0, token of 32 characters"
  expect_match "$1" '^DBDoInterface: 0 \{"code":0,.*"rows":\[\{"id":1,"name":"张伟","city":"北京"\},\{"id":2,'
  expect_line "$1" "DBDoInterface on a missing table: 1008"
  expect_match "$1" "^DBGetLastError: 0, code 1008: .*no such table: no_such_table"
  expect_line "$1" "DoWord2Pyjc: 0 ZW"
}

# run_python_host <output> <library file or name> <service address>
# [script]: the ctypes example host (the source tree's, or the script
# named), with Debian's python3, loading the library named. Its executable
# is /usr/bin/python3: where the tools package has put ZarAvo.so into
# /usr/bin, it logs, and into a folder of the test's.
run_python_host() {
  local output=$1 library=$2 address=$3 script=${4:-$SOURCE_DIR/examples/python-host/host.py}
  ZARAVO_LOG_DIR="$output.logs" /usr/bin/python3 "$script" \
    --library "$library" "$address" > "$output" 2>&1 9>&- || { cat "$output" >&2; fail "the Python host ($library)"; }
  expect_host_session "$output"
}

# run_installed_c_host <dir> <-dev package> <library it must load>
# <service address>: the C host as the -dev package installs it among its
# examples, built in <dir> by its own Makefile with its own defaults
# through pkg-config from the system's own paths, run against the service,
# and loading the library named. The loader finds it in the system's
# library folder (ldconfig caches only names that begin with "lib", but the
# loader looks there all the same), or, for the Qt 6 build's own folder,
# through the run path pkg-config gave. Merged /usr: ldd may name it
# /lib/...
run_installed_c_host() {
  local dir=$1 package=$2 library=$3 address=$4 loaded
  mkdir "$dir"
  (cd "$dir" && env -u PKG_CONFIG_PATH make -f "/usr/share/doc/$package/examples/c-host/Makefile" \
    CFLAGS="-O2 -Werror") > "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "building the C host of $package"; }
  env -u LD_LIBRARY_PATH "$dir/c-host" "$address" > "$dir.out" 2>&1 9>&- \
    || { cat "$dir.out" >&2; fail "the C host of $package"; }
  expect_host_session "$dir.out"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$dir/c-host" | awk '$1 == "dovEdIdeZerOrurovazo.so.1" { print $3 }')
  [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$library")" ] \
    || fail "the C host of $package loads ${loaded:-nothing}, not $library: $(ldd "$dir/c-host")"
}

# run_installed_qt_host <dir> <-dev package> <service address>: the Qt host
# as the -dev package installs it among its examples, configured there
# with its own defaults (this build's Qt major) against the installed CMake
# package, built in <dir> and run against the service, logging through the
# ZarAvo.so its build put beside it.
run_installed_qt_host() {
  local dir=$1 package=$2 address=$3
  cmake -S "/usr/share/doc/$package/examples/qt-host" -B "$dir" -DCMAKE_CXX_FLAGS="-Werror" > "$dir.log" 2>&1 \
    && cmake --build "$dir" >> "$dir.log" 2>&1 \
    || { cat "$dir.log" >&2; fail "building the Qt host of $package"; }
  ZARAVO_LOG_DIR="$dir/logs" "$dir/qt-host" "$address" > "$dir.out" 2>&1 9>&- \
    || { cat "$dir.out" >&2; fail "the Qt host of $package"; }
  expect_host_session "$dir.out"
  expect_match "$dir/logs/DuVidEruZazuzariz.log" "初始化成功：$address"
}

# expect_other_qt_refused <dir> <CMAKE_PREFIX_PATH>: a CMake project that
# uses the other Qt major is refused by this build's package at configure
# time, wherever it finds Qt (before or after the library, in a folder of
# its own), with a message that names both majors and the other build's
# package; the same layouts with this build's Qt configure. Skipped (with a
# line saying so) where the other Qt's development files are not installed.
expect_other_qt_refused() {
  local dir=$1 prefix_path=$2 other order major log
  other=$([ "$QT_MAJOR" = 5 ] && echo 6 || echo 5)
  if ! cmake -S "$SOURCE_DIR/tests/package/other-qt-host" -B "$dir-qt-only" -DQT_MAJOR="$other" \
      -DORDER=qt-only > "$dir-qt-only.log" 2>&1; then
    echo "no Qt $other development files: the refusal of a Qt $other project is not tried"
    return 0
  fi
  for order in qt-first library-first subfolder sibling-folders; do
    for major in "$other" "$QT_MAJOR"; do
      log="$dir-$order-$major.log"
      if cmake -S "$SOURCE_DIR/tests/package/other-qt-host" -B "$dir-$order-$major" -DQT_MAJOR="$major" \
          -DLIBRARY_PACKAGE="$INSTALL_NAME" -DORDER="$order" -DCMAKE_PREFIX_PATH="$prefix_path" \
          > "$log" 2>&1; then
        [ "$major" = "$QT_MAJOR" ] && continue
        cat "$log" >&2
        fail "a Qt $other project ($order) configures with $INSTALL_NAME"
      elif [ "$major" = "$QT_MAJOR" ]; then
        cat "$log" >&2
        fail "a Qt $QT_MAJOR project ($order) is refused by $INSTALL_NAME"
      fi
      # (CMake wraps the message's lines.)
      tr -s '\n ' '  ' < "$log" > "$log.message"
      expect_match "$log.message" "the library built for Qt $QT_MAJOR, but this project uses Qt $other \\(target Qt$other::Core\\): use find_package\\(dovEdIdeZerOrurovazo"
    done
  done
}

# expect_document_links <root> <folder>...: every relative link of the
# Markdown documents under <root>/<folder> ("[text](target)", "#anchor"
# dropped) leads to a file under <root>, as the documents are installed.
# Links to web addresses and within the document itself are not files. A
# document that names a path of the source tree or a build tree which is
# not installed beside it (`src/...`, `build/bin/...`) says that such paths
# are "files of the source tree", so that no reader looks for them on the
# machine.
expect_document_links() {
  local root=$1 folder document target path checked=0 named
  shift
  for folder in "$@"; do
    while IFS= read -r -d '' document; do
      named=$(grep -oE '`(src|tests|scripts|cmake|fuzz|bench|zaravo|tools|examples|docs|include|build[a-z0-9-]*)/[^`]*`' "$document" \
        | tr -d '`' | sed 's/[ …].*//' | sort -u | while IFS= read -r target; do
            [ -e "$(dirname "$document")/$target" ] || echo "$target"
          done)
      # (The words may be wrapped over lines.)
      if [ -n "$named" ] && ! tr -s '\n ' '  ' < "$document" | grep -F "files of the source tree" > /dev/null; then
        fail "${document#"$root"} names $(echo "$named" | sed -n 1p) (not installed) and does not say it is a file of the source tree"
      fi
      while IFS= read -r target; do
        target=${target%%#*}
        [ -n "$target" ] || continue
        case "$target" in http://* | https://* | mailto:*) continue ;; esac
        path=$(realpath -m "$(dirname "$document")/$target")
        [ -e "$path" ] || fail "${document#"$root"} links to $target, which is not installed"
        checked=$((checked + 1))
      done < <(grep -oE '\]\([^) ]+\)' "$document" | sed 's/^](//; s/)$//')
    done < <(find "$root/$folder" -name '*.md' -print0)
  done
  echo "$checked links of the installed documents lead to installed files"
}

# expect_lintian_clean <deb>...: lintian, with every tag it has shown
# (-EvIL +pedantic: experimental, info and pedantic ones too), reports
# nothing but the tags the packages override, and every override
# (/usr/share/lintian/overrides/<package>) has its reason in the comment
# above it. An override that no longer matches is a tag of its own
# (unused-override), so none outlives its cause.
expect_lintian_clean() {
  command -v lintian > /dev/null || fail "lintian is missing (Debian package lintian, in DOVED_TEST_PACKAGES)"
  local deb package overrides
  if ! lintian -EvIL +pedantic --fail-on error,warning,info,pedantic,experimental "$@" > "$work_dir/lintian.txt" 2>&1 \
     || grep -E '^[EWIPX]: ' "$work_dir/lintian.txt" > /dev/null; then
    grep -v '^N: ' "$work_dir/lintian.txt" >&2
    fail "lintian reports tags that no override explains"
  fi
  for deb in "$@"; do
    package=$(dpkg-deb -f "$deb" Package)
    overrides="$work_dir/overrides-$package"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/lintian/overrides/$package" > "$overrides" 2> /dev/null || continue
    # An override line right after a blank line or at the top has no reason.
    awk -v file="$package" '
      /^#/ { reason = 1; next }
      /^[[:space:]]*$/ { reason = 0; next }
      !reason { print file ": override without a reason above it: " $0; bad = 1 }
      END { exit bad }' "$overrides" >&2 || fail "lintian overrides of $package without their reasons"
  done
}

# expect_manual_page_of <page.gz> <program> <help option>: the page made
# from the program's help names everything its help names: every option,
# and dbtool's every subcommand.
expect_manual_page_of() {
  local page=$1 program=$2 help_option=$3 text="$work_dir/$(basename "$1").txt" name
  zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' > "$text" \
    || fail "$page is no gzip file"
  "$program" "$help_option" > "$work_dir/help.txt" || fail "$program $help_option"
  for name in $(grep -oE -- '--[a-z][a-z-]*' "$work_dir/help.txt" | sort -u) \
              $(sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p' "$work_dir/help.txt"); do
    grep -F -- "$name" "$text" > /dev/null || fail "$page does not name $name, which $program --help names"
  done
}
