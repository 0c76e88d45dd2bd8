# Debian packages the project builds and tests with; sourced by the scripts.
# The names exist on Debian 12 (bookworm) and Debian 13 (trixie) alike: no
# versioned compiler names (clang is 14 on Debian 12, 19 on Debian 13).
# Installs only what is missing (apt-get update first), as root or via sudo,
# with apt's own output in a log file and one line saying what it installs.
DOVED_PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-private-dev libcurl4-openssl-dev zlib1g-dev libspdlog-dev
  libgtest-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev libsqlite3-dev openssl ca-certificates
  vsftpd python3 python3-pyftpdlib
  binutils file
  valgrind clang libclang-rt-dev
)
# The Qt 6 build's own (scripts/test --qt6): Qt 6's core and network, its
# private GUI headers and Widgets for the widgets tests and the progress
# example, Core5Compat for the GBK codec, and the OpenGL headers that Qt 6's
# GUI CMake package looks for.
DOVED_QT6_PACKAGES=(
  qt6-base-dev qt6-base-private-dev qt6-5compat-dev libgl-dev
)

doved_install_packages() {
  local missing=()
  local package
  for package in "${DOVED_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local log="${TMPDIR:-/tmp}/doved-apt.log"
  echo "Installing ${#missing[@]} Debian packages (apt's output in $log): ${missing[*]}"
  if ! { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q \
           --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "Installing the packages failed; apt's whole output is in $log" >&2
    return 1
  fi
}
