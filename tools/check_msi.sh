#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator's silent install
# would use it: installs it (msiexec /i /qn), checks the files, the Start-menu
# shortcut and the registry entries, runs the installed tarnwick.exe (by its
# path and as `tarnwick` from a new console), installs a newer build over it,
# refuses the older one again, uninstalls (msiexec /x /qn), and checks that
# the registry and drive C: are as they were. A Wine prefix of its own in a
# temporary folder; about a minute. Debian 12; as root it installs what is
# missing.
# Usage: tools/check_msi.sh [MSI]   (default: the newest dist/tarnwick-*-win64.msi;
#        CHECK_MSI_KEEP=1 keeps the prefix, the logs and the snapshots)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
need_packages wine wine64 wixl msitools binutils
. tools/lib/wine.sh
. tools/lib/msi.sh
# Wine's menu builder would copy the shortcut and the file types into this
# machine's own desktop menus.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

msi=${1:-$(ls dist/tarnwick-*-win64.msi 2>/dev/null | sort -V | tail -n 1)}
[ -n "$msi" ] && [ -f "$msi" ] || { echo "check_msi: no installer (tools/package.sh --windows makes one)" >&2; exit 2; }
msi=$(cd "$(dirname "$msi")" && pwd)/$(basename "$msi")
version=$(basename "$msi")
version=${version#tarnwick-}
version=${version%-win64.msi}

work=$(mktemp -d)
cleanup() { wine_stop; rm -rf "$work"; }
[ -n "${CHECK_MSI_KEEP:-}" ] && cleanup() { wine_stop; echo "check_msi: kept $work" >&2; }
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "check_msi: $1" >&2
  shift
  for f in "$@"; do [ -f "$f" ] && sed 's/^/    /' "$f" >&2; done
  exit 1
}
ok() { echo "check_msi: $1"; }

# property MSI NAME: a value of the installer's Property table.
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v n="$2" '$1 == n { print $2 }'; }
# reg_value KEY [NAME]: the value's data (the key's default without NAME);
# fails when there is none.
reg_value() {
  local key=$1 name=${2:-} rc=0
  if [ -n "$name" ]; then wine_run "$work/reg.out" reg query "$key" /v "$name" || rc=$?
  else wine_run "$work/reg.out" reg query "$key" /ve || rc=$?; fi
  [ "$rc" -eq 0 ] || return 1
  tr -d '\r' <"$work/reg.out" | sed -n 's/^    .*    REG_[A-Z_]*    //p' | head -n 1
}
# packed_guid {GUID}: the spelling under which Windows Installer files a product.
packed_guid() {
  local g=${1//[\{\}-]/} out= i
  reverse() { printf '%s' "$1" | rev; }
  out=$(reverse "${g:0:8}")$(reverse "${g:8:4}")$(reverse "${g:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${g:i+1:1}${g:i:1}; done
  printf '%s' "$out"
}
reg_absent() { ! wine_run "$work/reg.out" reg query "$1"; }
# expect_value KEY NAME DATA: the value is there and holds DATA.
expect_value() {
  local got
  got=$(reg_value "$1" "$2") || fail "no value ${2:-(default)} under $1"
  [ "$got" = "$3" ] || fail "$1 ${2:-(default)} is \"$got\", expected \"$3\""
}
# The machine-wide PATH, one folder a line, empty entries left out.
machine_path() {
  reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' PATH |
    tr ';' '\n' | sed '/^$/d'
}
# msiexec ARGS...: silent, its verbose log in $work/msiexec.log.
msiexec() {
  rm -f "$work/msiexec.log"
  wine_run "$work/msiexec.out" msiexec "$@" /qn /l*v "$(wine_path "$work/msiexec.log")"
}
# new_console OUT: `tarnwick --version` in a console started now, which takes
# PATH from the registry as a new cmd window would; fails unless it ran.
# (Wine's cmd may end with 0 for a command it did not find.)
new_console() {
  wine_run "$1" cmd /c tarnwick --version || true
  grep -q '^tarnwick [0-9]' "$1"
}
# A snapshot of the whole registry (one line per value, with its key) and of
# the paths on drive C:, to compare before the install and after the uninstall.
snapshot() {
  wine regedit /E "$(wine_path "$work/$1.reg")" </dev/null >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$work/$1.reg" | tr -d '\r' | sed 's/^\xef\xbb\xbf//' |
    awk '/\\$/ { line = line substr($0, 1, length($0) - 1); next }
         { line = line $0; if (line ~ /^\[/) key = line; if (line != "") print key " " line; line = "" }' |
    # Wine's own device, network and display state changes by itself, and
    # Windows Installer keeps the (empty) keys of its own database; the PATH
    # is compared on its own below.
    grep -v -E -e '^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\(ServiceCurrent|Video|DeviceClasses)[]\\]' \
               -e '^\[HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\NetworkCards[]\\]' \
               -e '^\[HKEY_LOCAL_MACHINE\\Software\\(Classes|Microsoft\\Windows\\CurrentVersion)\\Installer[^]]*\] \[' \
               -e '^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\\Environment\] "PATH"=' \
      >"$work/$1.registry" || true
  # (Windows Installer's own cache folder, which Windows always has, stays.)
  (cd "$WINEPREFIX/drive_c" && find . | grep -vx './windows/Installer' | LC_ALL=C sort) >"$work/$1.files"
  machine_path >"$work/$1.path"
}

wine_start "$work/wine"
# Another program's association for .hex, which the install must leave as it is.
wine_run "$work/reg.out" reg add 'HKLM\Software\Classes\.hex' /ve /d OtherTool.hex /f ||
  fail "could not prepare .hex" "$work/reg.out.err"
wine_run "$work/reg.out" reg add 'HKLM\Software\Classes\.hex\OpenWithProgids' /v OtherTool.hex /d '' /f ||
  fail "could not prepare .hex" "$work/reg.out.err"
# A port to list.
wine_com_port 5 /dev/null
if new_console "$work/before.out"; then fail "tarnwick is found from a console before the install" "$work/before.out"; fi
snapshot before

# ------------------------------------------------------------------ install
msiexec /i "$(wine_path "$msi")" || fail "msiexec /i $(basename "$msi") failed" "$work/msiexec.log"
ok "installed $(basename "$msi") silently"

dir=$WINEPREFIX/drive_c/Program\ Files/Tarnwick
# What the installer carries is what the folder holds.
msiextract -C "$work/unpacked" "$msi" >/dev/null
stage=$work/unpacked/Tarnwick
diff <(cd "$stage" && find . | LC_ALL=C sort) \
     <(cd "$dir" && find . | LC_ALL=C sort) >"$work/diff.txt" ||
  fail "Program Files\\Tarnwick does not hold what the installer carries" "$work/diff.txt"
for f in tarnwick.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  cmp -s "$dir/$f" "$stage/$f" || fail "$f differs from the installer's"
done
ok "Program Files\\Tarnwick holds tarnwick.exe, the README, the licence and the notices"

# Windows puts it into the Start menu of all users; Wine into the user's.
lnk=$(cd "$WINEPREFIX/drive_c" && find . -name Tarnwick.lnk)
[ "$(printf '%s' "$lnk" | grep -c .)" = 1 ] || fail "expected one Start-menu shortcut Tarnwick.lnk, found: ${lnk:-none}"
case $lnk in */Start\ Menu/Programs/Tarnwick.lnk) ;; *) fail "the shortcut is not in a Start menu: $lnk" ;; esac
strings "$WINEPREFIX/drive_c/$lnk" | grep -qF 'C:\Program Files\Tarnwick\tarnwick.exe' ||
  fail "the shortcut does not lead to C:\\Program Files\\Tarnwick\\tarnwick.exe"
ok "Start-menu shortcut Tarnwick to the window"

exe='C:\Program Files\Tarnwick\tarnwick.exe'
for ext in .hex .ihx .ihex .a43; do
  reg_value "HKLM\\Software\\Classes\\$ext\\OpenWithProgids" Tarnwick.HexFile >/dev/null ||
    fail "Tarnwick is not under \"Open with\" for $ext"
done
expect_value 'HKLM\Software\Classes\.hex' '' OtherTool.hex
reg_value 'HKLM\Software\Classes\.hex\OpenWithProgids' OtherTool.hex >/dev/null ||
  fail "the other program's \"Open with\" entry for .hex is gone"
expect_value 'HKLM\Software\Classes\Tarnwick.HexFile\shell\open\command' '' "\"$exe\" \"%1\""
expect_value 'HKLM\Software\Classes\Applications\tarnwick.exe' FriendlyAppName Tarnwick
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\tarnwick.exe' '' "$exe"
ok "\"Open with\" for .hex, .ihx, .ihex and .a43; the default program of .hex kept; App Paths"

code=$(property "$msi" ProductCode)
arp="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
expect_value "$arp" DisplayName "Tarnwick $version"
expect_value "$arp" DisplayVersion "$(msi_version "$version")"
expect_value "$arp" Publisher "Tarnwick project"
expect_value "$arp" InstallLocation 'C:\Program Files\Tarnwick\'
[ -n "$(reg_value "$arp" UninstallString)" ] || fail "the Apps & features entry has no UninstallString"
# Apps & features takes an installer's icon from its product record.
icon=$(reg_value "HKLM\\Software\\Classes\\Installer\\Products\\$(packed_guid "$code")" ProductIcon) ||
  fail "the installed product has no icon"
[ -s "$WINEPREFIX/drive_c/$(printf '%s' "${icon#[Cc]:\\}" | tr '\\' /)" ] ||
  fail "the product's icon $icon is not there"
ok "Apps & features: Tarnwick $version, Tarnwick project, its icon"

rc=0
wine_run "$work/version.out" "$exe" --version || rc=$?
[ "$rc" -eq 0 ] && grep -q "^tarnwick $version" "$work/version.out" ||
  fail "the installed tarnwick.exe --version (exit $rc)" "$work/version.out" "$work/version.out.err"
rc=0
wine_run "$work/ports.out" "$exe" ports || rc=$?
[ "$rc" -eq 0 ] && tr -d '\r' <"$work/ports.out" | grep -qx COM5 ||
  fail "the installed tarnwick.exe ports (exit $rc)" "$work/ports.out" "$work/ports.out.err"
machine_path | grep -qxF 'C:\Program Files\Tarnwick\' || fail "C:\\Program Files\\Tarnwick\\ is not on the PATH"
new_console "$work/console.out" && grep -q "^tarnwick $version" "$work/console.out" ||
  fail "\`tarnwick --version\` from a new console" "$work/console.out" "$work/console.out.err"
ok "tarnwick.exe --version and ports run; \`tarnwick\` runs from a new console"

# ------------------------------------------------------------------ upgrade
# The same program as a later version, with a README of its own to show
# that the files were replaced.
IFS=. read -r a b c d <<<"$version"
c=${c:-0} d=${d:-0}
if [ "$d" -lt 255 ]; then newer=$a.$b.$c.$((d + 1)); else newer=$a.$b.$((c + 1)).0; fi
printf 'Tarnwick %s\r\n' "$newer" >>"$stage/README.txt"
msi_build "$stage" "$newer" "$work/tarnwick-$newer-win64.msi"
msiexec /i "$(wine_path "$work/tarnwick-$newer-win64.msi")" ||
  fail "installing $newer over $version failed" "$work/msiexec.log"
new_code=$(property "$work/tarnwick-$newer-win64.msi" ProductCode)
reg_absent "$arp" || fail "$version is still registered after installing $newer over it"
expect_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$new_code" DisplayName "Tarnwick $newer"
wine_run "$work/arp.out" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
[ "$(tr -d '\r' <"$work/arp.out" | grep -c 'DisplayName    REG_SZ    Tarnwick ')" = 1 ] ||
  fail "not one Tarnwick in Apps & features after the upgrade" "$work/arp.out"
cmp -s "$dir/README.txt" "$stage/README.txt" || fail "the upgrade left the old README"
machine_path >"$work/path.txt"
[ "$(grep -cxF 'C:\Program Files\Tarnwick\' "$work/path.txt")" = 1 ] ||
  fail "after the upgrade the PATH does not hold C:\\Program Files\\Tarnwick\\ once" "$work/path.txt"
ok "$newer replaced $version in place: one entry in Apps & features, the files new, PATH once"

# An older version is refused, and leaves the newer one as it is.
rc=0
msiexec /i "$(wine_path "$msi")" || rc=$?
echo "exit $rc" >"$work/why.txt"
# (Wine's log leaves out the condition's message; Windows shows it.)
[ "$rc" -ne 0 ] && grep -q 'WIX_DOWNGRADE_DETECTED = {' "$work/msiexec.log" ||
  fail "installing $version over $newer was not refused by the launch condition" \
    "$work/why.txt" "$work/msiexec.log"
expect_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$new_code" DisplayName "Tarnwick $newer"
cmp -s "$dir/README.txt" "$stage/README.txt" || fail "the refused downgrade changed the files"
ok "$version over $newer is refused"

# ------------------------------------------------------------------ uninstall
msiexec /x "$(wine_path "$work/tarnwick-$newer-win64.msi")" || fail "msiexec /x failed" "$work/msiexec.log"
if new_console "$work/after.out"; then
  fail "tarnwick is still found from a console after the uninstall" "$work/after.out" "$work/after.out.err"
fi
snapshot after
diff "$work/before.files" "$work/after.files" >"$work/diff.txt" ||
  fail "drive C: is not as it was before the install (< before, > after)" "$work/diff.txt"
diff "$work/before.registry" "$work/after.registry" >"$work/diff.txt" ||
  fail "the registry is not as it was before the install (< before, > after)" "$work/diff.txt"
# (Wine leaves an empty entry where the folder was: compared without empty ones.)
diff "$work/before.path" "$work/after.path" >"$work/diff.txt" ||
  fail "the PATH is not as it was before the install" "$work/diff.txt"
ok "uninstalled: every file, the shortcut, the registry entries and the PATH entry are gone; .hex keeps its own"
