#!/usr/bin/env bash
# Builds the Debian packages with cpack from the finished build and checks
# their control fields, dependencies and file lists. It installs nothing
# (debian_install.sh does).
set -euo pipefail
source "$(dirname "$0")/common.sh"

make_debian_packages
architecture=$(dpkg --print-architecture)
usr=/usr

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

# check_control <deb> <package name> <section>: the fields every package has.
check_control() {
  local deb=$1 name=$2 section=$3 info="$work_dir/$2.info"
  dpkg-deb -I "$deb" > "$info"
  expect_match "$info" "^ Package: $name$"
  expect_match "$info" "^ Architecture: $architecture$"
  expect_match "$info" "^ Version: $VERSION-$DEB_RELEASE$"
  expect_match "$info" "^ Section: $section$"
  expect_match "$info" "^ Maintainer: .+"
  expect_match "$info" "^ Description: .{1,79}$"
  # Each package has its own synopsis.
  dpkg-deb -f "$deb" Description | sed -n 1p >> "$work_dir/synopses.txt"
}

# depended_packages <deb>: the package names its Depends lists.
depended_packages() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//; s/:.*//' | grep .
}

# check_library_depends <deb>: every library the package's binaries load
# comes from a package that Depends names. The names differ between releases
# (libqt5core5a on Debian 12, libqt5core5t64 on Debian 13), so they are read
# off this machine, not written here. The package's own libraries come from
# the runtime package.
check_library_depends() {
  local deb=$1 root="$work_dir/root-$(basename "$1")" needed soname path package names depends
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  depends=$(dpkg-deb -f "$deb" Depends)
  # (objdump fails on the files that are no ELF objects: README, headers.)
  needed=$({ find "$root" -type f -print0 | xargs -0 -r objdump -p 2> /dev/null || true; } \
    | awk '$1 == "NEEDED" { print $2 }' | sort -u)
  for soname in $needed; do
    if [ -n "$(find "$root" -name "$soname" -print -quit)" ]; then
      continue
    fi
    if [ "$soname" = dovEdIdeZerOrurovazo.so.1 ]; then
      depended_packages "$deb" | grep -xF "$DEB_RUNTIME" > /dev/null || fail "$(basename "$deb") lacks $DEB_RUNTIME: $depends"
      continue
    fi
    path=$(ldconfig -p | awk -v soname="$soname" '$1 == soname && !found { print $NF; found = 1 }')
    [ -n "$path" ] || fail "no library $soname on this machine"
    package=$(package_of_library "$path") || fail "no package ships $path ($soname)"
    # Depends may name the package or a name it provides for its ABI (its
    # shlibs say which: libspdlog1.10 provides libspdlog1.10-fmt9).
    names=$(printf '%s\n%s\n' "$package" "$(dpkg-query -W -f='${Provides}' "$package" | tr ',' '\n' \
      | sed 's/^ *//; s/ .*//')")
    depended_packages "$deb" | grep -xF -f <(echo "$names" | grep .) > /dev/null \
      || fail "$(basename "$deb") lacks $package (for $soname): $depends"
  done
  # The runtime packages, never their -dev packages.
  if echo "$depends" | grep -q -- "-dev"; then
    fail "$(basename "$deb") depends on a -dev package: $depends"
  fi
}

# check_debian_files <deb> <package name>: what Debian asks of every
# package: the machine-readable copyright file and the Debian changelog in
# /usr/share/doc/<package>/, the changelog's latest entry of this version,
# and no maintainer script (the runtime's ldconfig goes through a trigger).
check_debian_files() {
  local deb=$1 name=$2 root="$work_dir/debian-$2" script
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  expect_file "$root$usr/share/doc/$name/copyright"
  expect_line "$root$usr/share/doc/$name/copyright" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  expect_file "$root$usr/share/doc/$name/changelog.Debian.gz"
  zcat "$root$usr/share/doc/$name/changelog.Debian.gz" > "$root.changelog"
  [ "$(dpkg-parsechangelog -l "$root.changelog" -S Version)" = "$VERSION-$DEB_RELEASE" ] \
    || fail "the Debian changelog's latest entry is $(dpkg-parsechangelog -l "$root.changelog" -S Version), not $VERSION-$DEB_RELEASE"
  for script in preinst postinst prerm postrm; do
    if dpkg-deb -I "$deb" "$script" > /dev/null 2>&1; then
      fail "$(basename "$deb") has a $script script"
    fi
  done
}

# check_files <deb> <exact line>...: the package holds these files.
check_files() {
  local deb=$1 list="$work_dir/files-$(basename "$1").txt"
  shift
  dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's|^\./|/|' > "$list"
  local line
  for line in "$@"; do
    expect_line "$list" "$line"
  done
  # Nothing of the tests, and the examples only where Debian keeps them, in
  # the -dev package.
  local strays
  strays=$(grep -vE "^$usr/share/doc/$DEB_DEV/examples/" "$list" | grep -E "_tests$|example|/tests?/" || true)
  [ -z "$strays" ] || fail "test or example files in $(basename "$deb"): $strays"
  grep -v '/$' "$list" | sed 's/ -> .*//' >> "$work_dir/all-files.txt"
}

# check_hardened_binaries <deb>: the package's ELF files as dpkg-buildflags
# (hardening=+all) and dh_strip leave a Debian package's: read-only
# relocations bound at load (relro, -z now), the stack protector, no
# .comment section, and no path of the trees they were built in. (lintian
# checks the fortified calls.)
check_hardened_binaries() {
  local root="$work_dir/hardened-$(basename "$1")" binary name checked=0
  mkdir -p "$root"
  dpkg-deb -x "$1" "$root"
  while IFS= read -r -d '' binary; do
    [ "$(head -c 4 "$binary")" = $'\x7fELF' ] || continue
    name=${binary#"$root"}
    readelf -lW "$binary" | grep -E '^ +GNU_RELRO ' > /dev/null || fail "$name has no read-only relocations (relro)"
    readelf -dW "$binary" | grep -E '\((FLAGS|FLAGS_1)\) .*\bNOW\b' > /dev/null || fail "$name is not bound at load (-z now)"
    nm -D --undefined-only "$binary" | grep -F __stack_chk_fail > /dev/null || fail "$name has no stack protector"
    if readelf -SW "$binary" | grep -F ' .comment ' > /dev/null; then
      fail "$name has a .comment section"
    fi
    # Built the same in any folder: nothing names the trees it came from.
    if strings -a "$binary" | grep -F -e "$SOURCE_DIR" -e "$BUILD_DIR" > /dev/null; then
      fail "$name holds the path of the source or build tree: $(strings -a "$binary" | grep -F -e "$SOURCE_DIR" -e "$BUILD_DIR" | sed -n 1p)"
    fi
    checked=$((checked + 1))
  done < <(find "$root" -type f -print0)
  [ "$checked" -gt 0 ] || fail "no ELF file in $(basename "$1")"
}

# ---- runtime ----
check_control "$deb_runtime" "$DEB_RUNTIME" libs
check_library_depends "$deb_runtime"
check_debian_files "$deb_runtime" "$DEB_RUNTIME"
check_files "$deb_runtime" \
  "$usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1" \
  "$usr/$LOG_LIBRARY_DIR/ZarAvo.so" \
  "$usr/$DOC_DIR/README.md" \
  "$usr/$DOC_DIR/docs/security.md" \
  "$usr/$DOC_DIR/include/dovEdIdeZerOrurovazo.h"
# Other packages' binaries depend on the library through its shlibs entry;
# where the library is in the loader's folders, dpkg's ldconfig trigger
# runs ldconfig on install and removal.
dpkg-deb -I "$deb_runtime" shlibs > "$work_dir/shlibs.txt" || fail "no shlibs control file"
expect_line "$work_dir/shlibs.txt" "dovEdIdeZerOrurovazo 1 $DEB_RUNTIME (>= $VERSION)"
# Its symbols file, which dpkg-shlibdeps prefers, lists exactly the
# functions the packaged library exports: dpkg-gensymbols, reading the
# library as a package build does, finds no symbol more or less (-c4).
# (Debian 13's reads the package's entry in debian/control, as in a
# package build.)
symbols_root="$work_dir/symbols-root"
dpkg-deb --raw-extract "$deb_runtime" "$symbols_root"
mkdir -p "$work_dir/symbols-build/debian"
printf 'Source: dovedidezerorurovazo\n\nPackage: %s\nArchitecture: any\n' "$DEB_RUNTIME" \
  > "$work_dir/symbols-build/debian/control"
(cd "$work_dir/symbols-build" && dpkg-gensymbols -v"$VERSION-$DEB_RELEASE" -p"$DEB_RUNTIME" -P"$symbols_root" \
  -e"$symbols_root$usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1" -I"$symbols_root/DEBIAN/symbols" \
  -O"$work_dir/symbols.found" -c4) > "$work_dir/symbols.diff" 2>&1 \
  || { cat "$work_dir/symbols.diff" >&2; fail "the symbols file and the library's exported symbols differ"; }
expect_line "$symbols_root/DEBIAN/symbols" "dovEdIdeZerOrurovazo.so.1 $DEB_RUNTIME #MINVER#"
expect_line "$symbols_root/DEBIAN/symbols" "* Build-Depends-Package: $DEB_DEV"
check_hardened_binaries "$deb_runtime"
if [ "$LIBRARY_DIR" = "$INSTALL_LIBDIR" ]; then
  dpkg-deb -I "$deb_runtime" triggers > "$work_dir/triggers.txt" || fail "no triggers control file"
  expect_line "$work_dir/triggers.txt" "activate-noawait ldconfig"
elif dpkg-deb -I "$deb_runtime" triggers > /dev/null 2>&1; then
  fail "$DEB_RUNTIME activates triggers, but its library is outside the loader's folders"
fi

# ---- dev ----
check_control "$deb_dev" "$DEB_DEV" libdevel
check_debian_files "$deb_dev" "$DEB_DEV"
[ "$(dpkg-deb -f "$deb_dev" Depends)" = "$DEB_RUNTIME (= $VERSION-$DEB_RELEASE)" ] \
  || fail "$DEB_DEV should depend on $DEB_RUNTIME (= $VERSION-$DEB_RELEASE) alone: $(dpkg-deb -f "$deb_dev" Depends)"
check_files "$deb_dev" \
  "$usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so -> dovEdIdeZerOrurovazo.so.1" \
  "$usr/$HEADER_DIR/dovEdIdeZerOrurovazo.h" \
  "$usr/$INSTALL_LIBDIR/pkgconfig/$INSTALL_NAME.pc" \
  "$usr/$INSTALL_LIBDIR/cmake/$INSTALL_NAME/${INSTALL_NAME}Config.cmake" \
  "$usr/$INSTALL_LIBDIR/cmake/$INSTALL_NAME/${INSTALL_NAME}ConfigVersion.cmake" \
  "$usr/$INSTALL_LIBDIR/cmake/$INSTALL_NAME/dovEdIdeZerOrurovazoTargets.cmake" \
  "$usr/share/doc/$DEB_DEV/examples/c-host/Makefile" \
  "$usr/share/doc/$DEB_DEV/examples/c-host/main.c" \
  "$usr/share/doc/$DEB_DEV/examples/qt-host/CMakeLists.txt" \
  "$usr/share/doc/$DEB_DEV/examples/qt-host/main.cpp" \
  "$usr/share/doc/$DEB_DEV/examples/python-host/host.py" \
  "$usr/$INSTALL_MANDIR/man3/DBInit.$([ "$LIBRARY_DIR" = "$INSTALL_LIBDIR" ] && echo 3 || echo 3qt6).gz"
# C hosts compile and link with the .pc file alone: it names no Qt or libcurl.
pc_root="$work_dir/root-$(basename "$deb_dev")"
mkdir -p "$pc_root" && dpkg-deb -x "$deb_dev" "$pc_root"
if grep -E '^Requires' "$pc_root$usr/$INSTALL_LIBDIR/pkgconfig/$INSTALL_NAME.pc"; then
  fail "the .pc file requires other packages"
fi
# Its folders are /usr's, written out as Debian's own .pc files write them;
# the header and link name are the -dev package's, the library the runtime's.
dpkg-deb -x "$deb_runtime" "$pc_root"
(export PKG_CONFIG_LIBDIR="$pc_root$usr/$INSTALL_LIBDIR/pkgconfig"; unset PKG_CONFIG_PATH
 [ "$(pkg-config --variable=prefix "$INSTALL_NAME")" = "$usr" ] \
   || fail "the packaged .pc file's prefix is $(pkg-config --variable=prefix "$INSTALL_NAME"), not $usr"
 expect_pc_folders "$pc_root" 1)

# The C interface's manual pages: one for every function the library
# exports (and dovEdIdeZerOrurovazo itself), each giving the function's
# declaration, and each read by man without a warning.
man3_section=$([ "$LIBRARY_DIR" = "$INSTALL_LIBDIR" ] && echo 3 || echo 3qt6)
man3_dir="$pc_root$usr/$INSTALL_MANDIR/man3"
nm -D --defined-only "$pc_root$usr/$LIBRARY_DIR/dovEdIdeZerOrurovazo.so.1" | awk '$2 == "T" { print $3 }' | sort \
  > "$work_dir/exported.txt"
[ -s "$work_dir/exported.txt" ] || fail "the library exports no function"
find "$man3_dir" -name "*.$man3_section.gz" -printf '%f\n' | sed "s/\.$man3_section\.gz$//" | grep -vx dovEdIdeZerOrurovazo \
  | sort > "$work_dir/man3.txt"
diff "$work_dir/exported.txt" "$work_dir/man3.txt" > "$work_dir/man3.diff" \
  || { cat "$work_dir/man3.diff" >&2; fail "the exported functions (<) and the section $man3_section pages (>) differ"; }
for page in $(cat "$work_dir/exported.txt") dovEdIdeZerOrurovazo; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man3_dir/$page.$man3_section.gz" > "$work_dir/page.txt" 2> "$work_dir/page.err" \
    || { cat "$work_dir/page.err" >&2; fail "man cannot read $page.$man3_section"; }
  [ ! -s "$work_dir/page.err" ] || { cat "$work_dir/page.err" >&2; fail "man warns about $page.$man3_section"; }
  expect_match "$work_dir/page.txt" "^SYNOPSIS"
  [ "$page" = dovEdIdeZerOrurovazo ] || expect_match "$work_dir/page.txt" "^ +[a-z].* \**$page\("
done

# ---- tools ----
if [ -n "$deb_tools" ]; then
  check_control "$deb_tools" "$DEB_TOOLS" utils
  check_debian_files "$deb_tools" "$DEB_TOOLS"
  check_library_depends "$deb_tools"
  check_hardened_binaries "$deb_tools"
  depended_packages "$deb_tools" | grep -xF "$DEB_RUNTIME" > /dev/null \
    || fail "$DEB_TOOLS does not depend on $DEB_RUNTIME: $(dpkg-deb -f "$deb_tools" Depends)"
  dpkg-deb -f "$deb_tools" Depends | grep -F "$DEB_RUNTIME (= $VERSION-$DEB_RELEASE)" > /dev/null \
    || fail "$DEB_TOOLS depends on another version of $DEB_RUNTIME: $(dpkg-deb -f "$deb_tools" Depends)"
  # Each program in the private folder beside the log library, a relative
  # link to it in /usr/bin, its manual page made from its --help, and
  # refservice's README with it.
  tools_root="$work_dir/debian-$DEB_TOOLS"
  bin_to_tools=$(realpath -m --relative-to="/usr/$INSTALL_BINDIR" "/usr/$TOOLS_DIR")
  tool_files=()
  programs=()
  [ "${HAVE_REFSERVICE:-0}" = 1 ] && programs+=(refservice) \
    && tool_files+=("$usr/$DOC_DIR/tools/refservice/README.md")
  [ "${HAVE_DBTOOL:-0}" = 1 ] && programs+=(dbtool)
  for program in "${programs[@]}"; do
    tool_files+=("$usr/$TOOLS_DIR/$program" "$usr/$INSTALL_BINDIR/$program -> $bin_to_tools/$program"
                 "$usr/$INSTALL_MANDIR/man1/$program.1.gz")
  done
  check_files "$deb_tools" "${tool_files[@]}"
  [ "${HAVE_REFSERVICE:-0}" = 1 ] && expect_manual_page_of "$tools_root$usr/$INSTALL_MANDIR/man1/refservice.1.gz" "$REFSERVICE_BIN" --help
  [ "${HAVE_DBTOOL:-0}" = 1 ] && expect_manual_page_of "$tools_root$usr/$INSTALL_MANDIR/man1/dbtool.1.gz" "$DBTOOL_BIN" --help-all
  # Nothing but links to the package's programs in /usr/bin.
  for entry in "$tools_root$usr/$INSTALL_BINDIR"/*; do
    [ -L "$entry" ] && file -L "$entry" | grep -E "ELF .*executable" > /dev/null \
      || fail "$usr/$INSTALL_BINDIR/$(basename "$entry") is not a link to a program: $(file "$entry")"
  done
fi
if grep -E "^$usr/$INSTALL_BINDIR/.*\.so( |$)" "$work_dir"/files-*.txt; then
  fail "a library in $usr/$INSTALL_BINDIR, where every program of the system would load it"
fi

# Every link of an installed document leads to an installed file: the
# runtime package's documents within it, the tools package's within it and
# the runtime package it depends on.
expect_document_links "$work_dir/debian-$DEB_RUNTIME" "$usr/share/doc"
if [ -n "$deb_tools" ]; then
  dpkg-deb -x "$deb_runtime" "$work_dir/debian-$DEB_TOOLS"
  expect_document_links "$work_dir/debian-$DEB_TOOLS" "$usr/share/doc"
fi

# Debian's own check of the packages.
expect_lintian_clean "$deb_runtime" "$deb_dev" $deb_tools

# No file is in two packages (dpkg would refuse the second), and no two
# packages share a synopsis.
duplicates=$(sort "$work_dir/all-files.txt" | uniq -d)
[ -z "$duplicates" ] || fail "files in more than one package: $duplicates"
[ -z "$(sort "$work_dir/synopses.txt" | uniq -d)" ] || fail "packages share a synopsis: $(cat "$work_dir/synopses.txt")"
echo "Debian packages $(cd "$work_dir/debs" && ls *.deb | tr '\n' ' '): ok"
