# Shared by scripts/run.sh and scripts/test.sh: installs missing Debian packages and builds.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD_PACKAGES=(cmake g++ make pkg-config libasound2-dev libjack-jackd2-dev libfluidsynth-dev
    libglib2.0-dev libpulse-dev libsndfile1-dev libdbus-1-dev libpugixml-dev)
# The built-in synthesizer's General MIDI SoundFont, so that a machine with no MIDI port sounds.
RUN_PACKAGES=(fluid-soundfont-gm)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the given packages that are missing; asks apt nothing when none is.
install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -q >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
        --no-install-recommends "${missing[@]}" >&2
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >&2
    cmake --build "$dir" -j "$(nproc)" >&2
}
