# Debian packages of murmel; sourced by the scripts, and read by the build for the Debian package.
# The install step installs both lists.

# What the built program needs to run: the murmel package depends on exactly these.
MURMEL_RUNTIME_PACKAGES=(
  libc6 libstdc++6 libgcc-s1 libgomp1
  libdnnl2 libsoxr0 libcurl4
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6svg6 qt6-wayland
  fonts-dejavu-core fonts-noto-color-emoji
  libx11-6 libxtst6 libxext6 libpulse0 libcanberra0 libcanberra-pulse sound-theme-freedesktop
  libevdev2
  libatspi2.0-0 libglib2.0-0 libicu72
  libwayland-client0 libxkbcommon0
  libyaml-cpp0.7 libsentencepiece0 libssl3 zlib1g
)

# What the build and the tests need besides.
MURMEL_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format-14 clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libdnnl-dev ocl-icd-opencl-dev nlohmann-json3-dev libsoxr-dev libcurl4-openssl-dev libcpp-httplib-dev
  libyaml-cpp-dev libsentencepiece-dev libssl-dev zlib1g-dev
  python3 python3-numpy
  qt6-base-dev qt6-svg-dev
  libx11-dev libxtst-dev libpulse-dev libcanberra-dev
  libevdev-dev libwayland-dev libwayland-bin libxkbcommon-dev xkb-data
  libatspi2.0-dev libicu-dev
  # the icon's renderings, and the checks of the desktop entry and the package's dependencies
  librsvg2-bin desktop-file-utils dpkg-dev
  # services and helpers that the desktop suites start: X server, compositor, window manager,
  # session bus with the accessibility bus, sound server, test speech, a terminal to paste into
  xvfb xauth x11-utils xcompmgr openbox xdotool xclip xterm dbus-daemon dbus-bin at-spi2-core
  pulseaudio pulseaudio-utils espeak-ng sox libsox-fmt-base
  # headless Wayland compositors (sway with XWayland, weston) and the Wayland clipboard tools
  sway xwayland weston wl-clipboard
)

install_missing_packages() {
  local missing=()
  for package in "${MURMEL_PACKAGES[@]}" "${MURMEL_RUNTIME_PACKAGES[@]}"; do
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
