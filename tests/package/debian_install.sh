#!/usr/bin/env bash
# Installs the Debian packages on this machine with dpkg, uses each as its
# users do, and removes them again, checking that nothing stays behind:
#   runtime  the loader finds the library in the system's library folder;
#            it and the -dev package take over from the packages under
#            their former names, and a package that depends on a former
#            name stays installed; dpkg-shlibdeps gives a host built
#            against them its dependency from the symbols file
#   dev      the installed example hosts, each from its folder in
#            /usr/share/doc/<package>/examples: the C host builds with
#            pkg-config (no Qt or libcurl flags) and runs, also on a root
#            with the runtime package alone; the Python host loads the
#            library through ctypes; the Qt host builds with the CMake
#            package and runs; a Qt Widgets host does too
#   tools    dbtool --version, and dbtool against the installed refservice,
#            run through its link in /usr/bin and logging through the log
#            library beside its real path, under the user's state folder;
#            the manual pages; no library in /usr/bin
# Root only, and only on a machine where none of the packages is installed
# (claim_machine_for_packages).
set -euo pipefail
source "$(dirname "$0")/common.sh"

former_host=dovedidezerorurovazo-former-host
claim_machine_for_packages "$DEB_RUNTIME" "$DEB_DEV" ${DEB_TOOLS:-} ${DEB_RUNTIME_FORMER:-} ${DEB_DEV_FORMER:-} \
  "$former_host"
make_debian_packages
# Whatever happens below, the machine ends as it began.
cleanup_steps+=("dpkg_with_lock --purge ${DEB_TOOLS:-} $DEB_DEV $DEB_RUNTIME")

installed_library="/usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1"

# run_on_runtime_root <root> <host> <service address>: the host, built here
# against the -dev package, runs on a root that dpkg has given the runtime
# package alone: no -dev package, no pkgconfig folder, nothing of the
# build. The libraries the runtime package depends on come from this
# machine, copied as the loader finds them; they are not what is tried.
# The host runs there under chroot (root only, as this whole test), on the
# machine's loopback.
run_on_runtime_root() {
  local root=$1 host=$2 address=$3 library target
  mkdir -p "$root/usr/lib" "$root/usr/lib64" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : > "$root/var/lib/dpkg/status"
  # Merged /usr, as Debian 12 and 13 are: /lib and /lib64 lead into /usr.
  ln -s usr/lib "$root/lib"
  ln -s usr/lib64 "$root/lib64"
  # (Its dependencies are this machine's, so dpkg cannot see them in the root.)
  dpkg --root="$root" --force-depends --install "$deb_runtime" > "$work_dir/dpkg-root.log" 2>&1 \
    || { cat "$work_dir/dpkg-root.log" >&2; fail "installing $DEB_RUNTIME into a root of its own"; }
  [ ! -e "$root/usr/$INSTALL_LIBDIR/pkgconfig" ] || fail "the runtime package makes /usr/$INSTALL_LIBDIR/pkgconfig"
  for library in $(env -u LD_LIBRARY_PATH ldd "$host" | awk '$2 == "=>" { print $3 } $1 ~ /^\// { print $1 }'); do
    [ "$(basename "$library")" = dovEdIdeZerOrurovazo.so.1 ] && continue
    # Under the folder's real path (/lib is /usr/lib), by the name the
    # loader looks for.
    target="$root$(realpath "$(dirname "$library")")"
    mkdir -p "$target"
    cp -L "$library" "$target/"
  done
  cp "$host" "$root/host"
  env -i LANG=C.UTF-8 "$(command -v chroot)" "$root" /host "$address" > "$root.out" 2>&1 9>&- \
    || { cat "$root.out" >&2; fail "the C host on a root with $DEB_RUNTIME alone"; }
  expect_host_session "$root.out"
}

# expect_shlibdeps_of <host>: dpkg-shlibdeps, as a host package's build
# runs it, gives the host built against the installed packages its
# dependency on the runtime package from the symbols file (the version
# that brought the functions it calls), not from the shlibs file.
expect_shlibdeps_of() {
  local dir="$work_dir/shlibdeps"
  # (The host where a package build has it: in the package's folder.)
  mkdir -p "$dir/debian/host/usr/bin"
  cp "$1" "$dir/debian/host/usr/bin/"
  printf 'Source: host\n\nPackage: host\nArchitecture: any\n' > "$dir/debian/control"
  # (-v: its debug lines, on standard output, name the files it read.)
  (cd "$dir" && dpkg-shlibdeps -v -O "debian/host/usr/bin/$(basename "$1")") > "$dir.out" 2>&1 \
    || { cat "$dir.out" >&2; fail "dpkg-shlibdeps of a host of $DEB_RUNTIME"; }
  expect_match "$dir.out" "^shlibs:Depends=(.*, )?$DEB_RUNTIME \\(>= 1\\.0\\.0\\)(,|$)"
  expect_match "$dir.out" "Using symbols file /var/lib/dpkg/info/$DEB_RUNTIME(:[a-z0-9]+)?\\.symbols for dovEdIdeZerOrurovazo\\.so\\.1$"
}

# ---- Dependencies between the packages ----

dpkg_with_lock --install "$deb_dev" && fail "$DEB_DEV installed without $DEB_RUNTIME"
expect_match "$work_dir/dpkg.log" "depends on $DEB_RUNTIME"
dpkg_with_lock --purge "$DEB_DEV" || { cat "$work_dir/dpkg.log" >&2; fail "purging the half-installed $DEB_DEV"; }

# ---- runtime and dev: the packages under their former names give way ----
# Packages of those names as the last release under them was made, holding
# their files, and a host package built against them: the renamed
# packages, installed as apt installs them (deconfiguring what they
# break), take the files over, the former packages disappear, and the
# host package stays installed on the names they provide.

# former_package <name> <file>...: a package of the former name and an
# earlier version, holding a text in each file named; its .deb's path.
former_package() {
  local name=$1 tree="$work_dir/former-$1" file
  shift
  mkdir -p "$tree/DEBIAN"
  for file in "$@"; do
    mkdir -p "$(dirname "$tree$file")"
    echo "the former package's $(basename "$file")" > "$tree$file"
  done
  cat > "$tree/DEBIAN/control" <<CONTROL
Package: $name
Version: $VERSION-1
Architecture: $(dpkg --print-architecture)
Maintainer: the package test <package-test@example.org>
Description: $name, the package under its former name
CONTROL
  dpkg-deb --root-owner-group --build "$tree" "$tree.deb" > /dev/null || fail "building $name"
  echo "$tree.deb"
}

if [ -n "${DEB_RUNTIME_FORMER:-}" ]; then
  formers=("$(former_package "$DEB_RUNTIME_FORMER" "$installed_library" "/usr/$LOG_LIBRARY_DIR/ZarAvo.so")")
  former_names=("$DEB_RUNTIME_FORMER")
  taken_over=("$installed_library" "/usr/$LOG_LIBRARY_DIR/ZarAvo.so")
  if [ -n "${DEB_DEV_FORMER:-}" ]; then
    formers+=("$(former_package "$DEB_DEV_FORMER" "/usr/$HEADER_DIR/dovEdIdeZerOrurovazo.h" \
      "/usr/$INSTALL_LIBDIR/pkgconfig/$INSTALL_NAME.pc")")
    former_names+=("$DEB_DEV_FORMER")
    taken_over+=("/usr/$HEADER_DIR/dovEdIdeZerOrurovazo.h" "/usr/$INSTALL_LIBDIR/pkgconfig/$INSTALL_NAME.pc")
  fi
  host_tree="$work_dir/former-host"
  mkdir -p "$host_tree/DEBIAN"
  cat > "$host_tree/DEBIAN/control" <<CONTROL
Package: $former_host
Version: 1.0-1
Architecture: $(dpkg --print-architecture)
Maintainer: the package test <package-test@example.org>
Depends: $(printf '%s (>= 1.0.0), ' "${former_names[@]}" | sed 's/, $//')
Description: a host package built against the former names
CONTROL
  dpkg-deb --root-owner-group --build "$host_tree" "$host_tree.deb" > /dev/null || fail "building $former_host"
  cleanup_steps+=("dpkg_with_lock --purge $former_host ${former_names[*]}")
  dpkg_with_lock --install "${formers[@]}" "$host_tree.deb" \
    || { cat "$work_dir/dpkg.log" >&2; fail "installing ${former_names[*]}"; }
  dpkg_with_lock --auto-deconfigure --install "$deb_runtime" "$deb_dev" \
    || { cat "$work_dir/dpkg.log" >&2; fail "installing $DEB_RUNTIME and $DEB_DEV over ${former_names[*]}"; }
  for package in "${former_names[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q " installed"; then
      fail "$package is still installed beside its renamed package"
    fi
  done
  [ "$(dpkg-query -W -f='${Status}' "$former_host")" = "install ok installed" ] \
    || fail "$former_host, which depends on ${former_names[*]}, is $(dpkg-query -W -f='${Status}' "$former_host")"
  for file in "${taken_over[@]}"; do
    grep -F "the former package's" "$file" > /dev/null && fail "$file is still the former package's"
  done
  purge_and_expect_gone "$former_host" "$DEB_DEV" "$DEB_RUNTIME"
fi

# ---- runtime ----

dpkg_with_lock --install "$deb_runtime" || { cat "$work_dir/dpkg.log" >&2; fail "installing $DEB_RUNTIME"; }
expect_file "$installed_library"

# ---- dev: a C host through pkg-config from the system's own paths ----

dpkg_with_lock --install "$deb_dev" || { cat "$work_dir/dpkg.log" >&2; fail "installing $DEB_DEV"; }
(unset PKG_CONFIG_PATH; expect_plain_c_flags)
# man 3 finds every exported function's page (where dpkg installs manual
# pages at all: container images leave them out).
if ! grep -rsE '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d > /dev/null; then
  for function in $(nm -D --defined-only "$installed_library" | awk '$2 == "T" { print $3 }'); do
    man -w 3 "$function" > "$work_dir/man-w.txt" 2>&1 || { cat "$work_dir/man-w.txt" >&2; fail "man 3 $function finds no page"; }
    expect_match "$work_dir/man-w.txt" "^/usr/$INSTALL_MANDIR/man3/$function\.3(qt6)?\.gz$"
  done
fi

# ---- dev: hosts of the installed packages, against the build's reference service ----
# The C host (pkg-config) and the Python host (ctypes) without Qt; a Qt
# Widgets host through the installed CMake package: a login, a select with
# the progress callback and an upload through the network-manager FTP
# function.

if [ -n "${REFSERVICE_BIN:-}" ]; then
  start_refservice "$REFSERVICE_BIN"
  run_installed_c_host "$work_dir/c-host" "$DEB_DEV" "$installed_library" "$service_address"
  expect_shlibdeps_of "$work_dir/c-host/c-host"
  run_on_runtime_root "$work_dir/runtime-root" "$work_dir/c-host/c-host" "$service_address"
  run_python_host "$work_dir/python-host.out" "$installed_library" "$service_address" \
    "/usr/share/doc/$DEB_DEV/examples/python-host/host.py"
  run_installed_qt_host "$work_dir/qt-host" "$DEB_DEV" "$service_address"
  start_ftp_server
  run_widgets_host "$work_dir/widgets-host" "$QT_MAJOR" /usr
  stop_refservice
fi

# ---- tools ----

if [ -n "$deb_tools" ]; then
  dpkg_with_lock --install "$deb_tools" || { cat "$work_dir/dpkg.log" >&2; fail "installing $DEB_TOOLS"; }
  if [ "${HAVE_DBTOOL:-0}" = 1 ]; then
    [ "$(/usr/$INSTALL_BINDIR/dbtool --version)" = "dbtool $VERSION" ] \
      || fail "dbtool --version says $(/usr/$INSTALL_BINDIR/dbtool --version), not dbtool $VERSION"
    [ "$(readlink -f "/usr/$INSTALL_BINDIR/dbtool")" = "$(readlink -f "/usr/$TOOLS_DIR/dbtool")" ] \
      || fail "/usr/$INSTALL_BINDIR/dbtool leads to $(readlink -f "/usr/$INSTALL_BINDIR/dbtool"), not /usr/$TOOLS_DIR/dbtool"
  fi
  # (A system whose dpkg leaves manual pages out, as container images do,
  # has none to look at.)
  if ! grep -rsE '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d > /dev/null; then
    for program in $([ "${HAVE_DBTOOL:-0}" = 1 ] && echo dbtool) $([ "${HAVE_REFSERVICE:-0}" = 1 ] && echo refservice); do
      expect_file "/usr/$INSTALL_MANDIR/man1/$program.1.gz"
    done
  fi
  # No program of the system finds the log library beside it in /usr/bin
  # (the Debian package test checks that no package puts any *.so there;
  # the system's own /usr/bin/ld.so is the loader).
  [ ! -e "/usr/$INSTALL_BINDIR/ZarAvo.so" ] || fail "/usr/$INSTALL_BINDIR/ZarAvo.so is installed"
  if [ "${HAVE_DBTOOL:-0}" = 1 ] && [ "${HAVE_REFSERVICE:-0}" = 1 ]; then
    start_refservice "/usr/$INSTALL_BINDIR/refservice"
    # A user without ZARAVO_LOG_DIR and XDG_STATE_HOME.
    mkdir "$work_dir/home"
    env -i PATH=/usr/bin:/bin HOME="$work_dir/home" dbtool --url "$service_address" serverlist \
      > "$work_dir/dbtool.out" 2>&1 || { cat "$work_dir/dbtool.out" >&2; fail "the installed dbtool"; }
    expect_match "$work_dir/dbtool.out" '"services"'
    expect_match "$work_dir/home/.local/state/dbtool/DuVidEruZazuzariz.log" "初始化成功：$service_address"
    [ ! -e "/usr/$INSTALL_BINDIR/logs" ] || fail "dbtool made /usr/$INSTALL_BINDIR/logs"
    stop_refservice
  fi
fi

# ---- Removal: the runtime stays while another package needs it ----

if dpkg_with_lock --remove "$DEB_RUNTIME"; then
  fail "$DEB_RUNTIME was removed while $DEB_DEV needs it"
fi
for package in $([ -n "$deb_tools" ] && echo "$DEB_TOOLS") "$DEB_DEV" "$DEB_RUNTIME"; do
  purge_and_expect_gone "$package"
done
[ ! -e "/usr/$LOG_LIBRARY_DIR" ] || fail "/usr/$LOG_LIBRARY_DIR stays after the purge"
[ ! -e "$installed_library" ] || fail "$installed_library stays after the purge"
[ ! -e "/usr/$INSTALL_BINDIR/logs" ] || fail "/usr/$INSTALL_BINDIR/logs exists after the purge"
echo "installed, used and removed $(cd "$work_dir/debs" && ls *.deb | tr '\n' ' '): ok"
