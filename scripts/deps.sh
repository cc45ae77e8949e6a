# Sourced by the other scripts: makes sure the Debian packages they need are
# present. As root it installs what is missing; otherwise it prints the exact
# apt-get line and stops.
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # apt-get's own progress lines show what it fetches and unpacks.
    apt-get update && apt-get install -y --no-install-recommends "${missing[@]}" ||
      { echo "apt-get install failed" >&2; exit 1; }
  else
    echo "Missing Debian packages. Install them, as root, with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libreadline-dev binutils nlohmann-json3-dev)
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev libpcre2-dev clang libclang-rt-14-dev clang-tidy
               dpkg-dev lintian groff-base)
MEMCHECK_PACKAGES=(valgrind)
# Only scripts/run-bench.sh needs these: the engines it compares with, and the plots.
BENCH_PACKAGES=(libbenchmark-dev libpcre2-dev libre2-dev gnuplot-nox python3)
if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
  BENCH_PACKAGES+=(libhyperscan-dev) # Hyperscan is built for amd64 only
fi
