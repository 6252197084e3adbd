# Debian packages a script needs; sourced by the scripts under tools/, bench/
# and .ci/.
#
#   need_packages PKG...
#
# Returns at once when every PKG is installed. Otherwise root installs the
# missing ones with apt-get; anyone else gets the list and the command to run,
# and need_packages fails.

need_packages() {
  local missing=() p
  if ! command -v dpkg-query >/dev/null; then
    echo "packages: no dpkg here, so not checked; needed: $*" >&2
    return 0
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "${0##*/}: missing packages: ${missing[*]}" >&2
    echo "  install them as root, then run this again:" >&2
    echo "    sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "${0##*/}: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
