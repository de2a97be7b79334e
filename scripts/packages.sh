# Debian packages the build and the tests need; sourced by the scripts.
MURMEL_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format-14 clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libdnnl-dev ocl-icd-opencl-dev nlohmann-json3-dev libsoxr-dev libcurl4-openssl-dev libcpp-httplib-dev
  libyaml-cpp-dev libsentencepiece-dev libssl-dev zlib1g-dev
  python3 python3-numpy
  qt6-base-dev qt6-svg-dev fonts-dejavu-core fonts-noto-color-emoji
  libx11-dev libxtst-dev libpulse-dev libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  libevdev-dev
  libatspi2.0-dev libicu-dev
  # services and helpers that the desktop suites start: X server, compositor, session bus with
  # the accessibility bus, sound server, test speech
  xvfb xauth x11-utils xcompmgr xdotool xclip dbus-daemon dbus-bin at-spi2-core
  pulseaudio pulseaudio-utils espeak-ng sox libsox-fmt-base
)

install_missing_packages() {
  local missing=()
  for package in "${MURMEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
