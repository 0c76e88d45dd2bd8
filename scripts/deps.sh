# Debian packages the project builds and tests with; sourced by the scripts.
# Installs only what is missing (apt-get update first), as root or via sudo.
DOVED_PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libspdlog-dev zlib1g-dev
  vsftpd python3 python3-pyftpdlib unicode-data
  binutils file
  valgrind clang-14 libclang-rt-14-dev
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
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
