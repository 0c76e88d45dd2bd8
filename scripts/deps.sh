# Debian packages the project builds and tests with; sourced by the scripts.
# The names exist on Debian 12 (bookworm) and Debian 13 (trixie) alike: no
# versioned compiler names (clang is 14 on Debian 12, 19 on Debian 13).
# Installs only what is missing (apt-get update first), as root or via sudo,
# with apt's own output in a log file and one line saying what it installs.
#
# Each command installs what it needs and nothing more:
#   scripts/demo            DOVED_BUILD_PACKAGES
#   scripts/test            DOVED_BUILD_PACKAGES DOVED_TEST_PACKAGES, vsftpd unpacked
#   scripts/test --sanitize the same and DOVED_CLANG_PACKAGES
#   scripts/fuzz            DOVED_BUILD_PACKAGES DOVED_CLANG_PACKAGES
#   --qt6                   DOVED_QT6_PACKAGES on top
# No command installs a package that ships a system service: the FTP and
# HTTP servers of the tests and benchmarks (vsftpd, nginx) are unpacked
# from their Debian packages into .deps/ and run from there, so installing
# them never enables or starts a daemon on the machine.

# The library, its log library, dbtool, the reference service and the
# examples: compiler, Qt 5's core, network and widgets, libcurl, spdlog, and
# the service's HTTP server, JSON, SQLite and TLS; help2man for the tools'
# manual pages (made from their --help); openssl and the CA store
# for the demo over HTTPS, and netbase's /etc/hosts, where "localhost" (the
# name in the HTTPS certificates) resolves: every Debian install has it, a
# minimal root made by debootstrap does not.
DOVED_BUILD_PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libcurl4-openssl-dev zlib1g-dev libspdlog-dev
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libssl-dev openssl ca-certificates netbase
  help2man
)
# The test suite: GoogleTest, Qt's private headers (the input tests inject
# window-system events), the pyftpdlib FTP server, binutils and file for the
# library's own checks, lintian for the Debian packages' check, valgrind
# for the soak test, GLib for a host without Qt that runs GLib's main loop;
# for the fault harness (scripts/chaos), nftables and VDE (its plug with
# dpipe, and wirefilter: delay and jitter, which the kernel here cannot add
# without netem). Neither ships a service.
DOVED_TEST_PACKAGES=(
  qtbase5-private-dev libgtest-dev python3 python3-pyftpdlib binutils file lintian valgrind libglib2.0-dev iproute2 nftables vde2
)
# clang with its sanitizer runtimes and symbolizer: the sanitizer builds and
# the fuzz targets.
DOVED_CLANG_PACKAGES=(
  clang libclang-rt-dev llvm
)
# The Qt 6 build's own (scripts/test --qt6): Qt 6's core and network, its
# private GUI headers and Widgets for the widgets tests and the progress
# example, Core5Compat for the GBK codec, and the OpenGL headers that Qt 6's
# GUI CMake package looks for.
DOVED_QT6_PACKAGES=(
  qt6-base-dev qt6-base-private-dev qt6-5compat-dev libgl-dev
)

DOVED_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

doved_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

doved_apt_log() { echo "${TMPDIR:-/tmp}/doved-apt.log"; }

# The units the system has enabled, one a line: systemd's wants links and
# SysV runlevel start links (unit or script name last).
doved_enabled_units() {
  { find /etc/systemd/system -path '*.wants/*' 2>/dev/null; find /etc/rc[1-5].d -name 'S*' 2>/dev/null; } | sort
}

# A package that enables a unit when installed (man-db's daily timer, which
# lintian brings) must not leave it enabled or running: what the install
# enabled is disabled again, and stopped where systemd runs. Units that were
# enabled before are left as they were.
doved_disable_new_units() { # <enabled units before the install>
  local link unit
  comm -13 <(printf '%s\n' "$1") <(doved_enabled_units) | while read -r link; do
    [ -n "$link" ] || continue
    unit=${link##*/}
    case "$link" in
      /etc/systemd/system/*)
        echo "Disabling $unit, enabled by the packages just installed"
        [ -d /run/systemd/system ] && doved_sudo systemctl stop "$unit" > /dev/null 2>&1 || true
        doved_sudo deb-systemd-helper disable "$unit" > /dev/null 2>&1 || doved_sudo rm -f "$link"
        ;;
      *)
        unit=${unit#S[0-9][0-9]}
        echo "Disabling the init script $unit, enabled by the packages just installed"
        doved_sudo update-rc.d "$unit" disable > /dev/null 2>&1 || doved_sudo rm -f "$link"
        ;;
    esac
  done
}

doved_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local log
  log=$(doved_apt_log)
  local units_before
  units_before=$(doved_enabled_units)
  echo "Installing ${#missing[@]} Debian packages (apt's output in $log): ${missing[*]}"
  if ! { doved_sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive doved_sudo apt-get install -y -q \
           --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "Installing the packages failed; apt's whole output is in $log" >&2
    doved_disable_new_units "$units_before"
    return 1
  fi
  doved_disable_new_units "$units_before"
}

# The shared libraries a package's program links: the lib* and zlib1g
# names of its Depends (first of each set of alternatives), which ship no
# service; the rest (adduser, debconf, init scripts' helpers, the package's
# -common with its unit files) serves only the installed daemon.
doved_library_depends() { # <deb file>
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' \
    | grep -E '^(lib|zlib1g)' || true
}

# Unpacks one program of a Debian package into .deps/<package>/ without
# installing the package, and installs the libraries it links. Prints the
# program's path. Kept across runs; `rm -rf .deps` fetches it again.
doved_unpack_program() { # <package> <path of the program inside the package>
  local package=$1 path=$2
  local dir="$DOVED_ROOT/.deps/$package"
  if [ -x "$dir/$path" ]; then
    echo "$dir/$path"
    return 0
  fi
  local work log
  log=$(doved_apt_log)
  work=$(mktemp -d "${TMPDIR:-/tmp}/doved-unpack-XXXXXX")
  echo "Unpacking $package into $dir (not installed: it ships a service; apt's output in $log)" >&2
  if ! (cd "$work" && { apt-get download "$package" || { doved_sudo apt-get update -q && apt-get download "$package"; }; }) \
      >> "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "Downloading $package failed; apt's whole output is in $log" >&2
    rm -rf "$work"
    return 1
  fi
  local deb
  deb=$(ls "$work"/*.deb)
  local libraries
  mapfile -t libraries < <(doved_library_depends "$deb")
  doved_install_packages "${libraries[@]}" >&2 || { rm -rf "$work"; return 1; }
  # Unpacked beside its place and moved there whole, so that a run that
  # stops half-way, or another one at the same time, never finds half.
  mkdir -p "$DOVED_ROOT/.deps"
  local part
  part=$(mktemp -d "$dir.part-XXXXXX")
  dpkg-deb -x "$deb" "$part"
  rm -rf "$work"
  [ -x "$part/$path" ] || { echo "$package has no $path" >&2; rm -rf "$part"; return 1; }
  mv -T "$part" "$dir" 2>/dev/null || rm -rf "$part"
  echo "$dir/$path"
}
