#!/usr/bin/env bash
# Syntax check with the MinGW-w64 compiler: every header of ours, with
# <windows.h> included before it and after it, and every source that is not
# Linux-only, alone and with <windows.h> first.
# Usage: tools/check_windows_headers.sh [--all]
#   --all also tries the Linux-only files below and lists how they fail,
#   without failing for them.
# Needs: apt-get install g++-mingw-w64-x86-64-posix. JOBS (default: the number
# of cores) compiles run at once.
set -uo pipefail
cd "$(dirname "$0")/.."

export CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null; then
  echo "check_windows_headers: $CXX not found (apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 2
fi
all=0
[ "${1:-}" = "--all" ] && all=1

# Linux-only by design: the Qt window, the simulator, and the files named
# for their system (the rest of each concern is shared).
LINUX_ONLY='^src/(gui/qt/|sim/|serial/posix/|serial/linux/|.*_(posix|linux|qt)\.(cpp|h)$)'

# Header-only libraries from the Linux system (CLI11, JSON), and nothing else of it.
third=$(mktemp -d)
trap 'rm -rf "$third"' EXIT
for d in CLI nlohmann; do
  [ -d "/usr/include/$d" ] && ln -s "/usr/include/$d" "$third/$d"
done
# The version header the build generates; for a syntax check any version does.
mkdir -p "$third/generated/res"
sed 's/@PROJECT_VERSION@/0.0.0.0/; s/@PROJECT_VERSION_[A-Z]*@/0/g' src/res/version.h.in \
  >"$third/generated/res/version.h"
export FLAGS="-std=c++17 -fsyntax-only -Wall -Wextra -Werror -Isrc -I$third/generated -isystem $third"

# check FILE: compiles FILE's variants; prints FAIL lines with the first errors.
check() {
  local f=$1 ok=0 tu name out
  local -a tus names
  case $f in
    *.h)
      tus=("#include <windows.h>"$'\n'"#include \"${f#src/}\"" "#include \"${f#src/}\""$'\n'"#include <windows.h>")
      names=("$f (windows.h before)" "$f (windows.h after)") ;;
    *)
      tus=("#include \"$PWD/$f\"" "#include <windows.h>"$'\n'"#include \"$PWD/$f\"")
      names=("$f" "$f (windows.h first)") ;;
  esac
  for i in 0 1; do
    # shellcheck disable=SC2086
    if ! out=$(printf '%s\n' "${tus[$i]}" | "$CXX" $FLAGS -x c++ - 2>&1); then
      printf 'FAIL %s\n%s\n' "${names[$i]}" "$(printf '%s\n' "$out" | grep -E 'error|warning' | head -n 5 | sed 's/^/     /')"
      ok=1
    fi
  done
  return $ok
}
export -f check

mapfile -t files < <(find src -name '*.h' -o -name '*.cpp' | sort)
shared=() linux=()
for f in "${files[@]}"; do
  if [[ $f =~ $LINUX_ONLY ]]; then linux+=("$f"); else shared+=("$f"); fi
done

out=$(printf '%s\n' "${shared[@]}" | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'check "$1"' _ {})
failed=$(printf '%s\n' "$out" | grep -c '^FAIL' || true)
[ -n "$out" ] && printf '%s\n' "$out"

if [ $all -eq 1 ]; then
  for f in "${linux[@]}"; do
    if res=$(check "$f"); then
      echo "ok   $f (Linux-only, compiles)"
    else
      echo "-- Linux-only: $f"
      printf '%s\n' "$res" | sed 's/^/   /'
    fi
  done
fi

if [ "$failed" -gt 0 ]; then
  echo "check_windows_headers: $failed check(s) failed with $CXX" >&2
  exit 1
fi
echo "check_windows_headers: ${#shared[@]} headers and shared sources compile with $CXX"
