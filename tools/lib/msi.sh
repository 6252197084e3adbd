# The Windows installer from src/res/tarnwick.wxs; sourced by
# tools/package.sh and tools/check_msi.sh. Needs wixl and msitools.
#
#   msi_version VERSION        the program's a.b.c.d as Windows Installer's
#                              a.b.(c*256+d): it compares three fields only
#                              (the third up to 65535), so each of the four up
#                              to 255; missing ones are 0
#   msi_build STAGE VERSION OUT    the MSI of the folder STAGE (what the zip
#                              holds: tarnwick.exe, the texts, notices/) for
#                              the program's VERSION

msi_version() {
  local v=$1 a b c d rest
  IFS=. read -r a b c d rest <<<"$v"
  b=${b:-0} c=${c:-0} d=${d:-0}
  if [ -n "$rest" ] || ! [[ "$a.$b.$c.$d" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
     [ "$((10#$a))" -gt 255 ] || [ "$((10#$b))" -gt 255 ] ||
     [ "$((10#$c))" -gt 255 ] || [ "$((10#$d))" -gt 255 ]; then
    echo "msi: version $v: an installer takes up to four numbers of at most 255" >&2
    return 1
  fi
  echo "$((10#$a)).$((10#$b)).$((10#$c * 256 + 10#$d))"
}

msi_build() {
  local stage=$1 version=$2 out=$3 res msi_ver tmp
  res=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src/res" && pwd)
  msi_ver=$(msi_version "$version") || return 1
  tmp=$(mktemp -d) || return 1
  # wixl takes the files' names relative to where it runs, absolute ones not at all.
  cp -r "$stage" "$tmp/files" && cp "$res/tarnwick.ico" "$tmp/files/" || { rm -rf "$tmp"; return 1; }
  if ! (cd "$tmp/files" && wixl -a x64 -D Version="$msi_ver" -D FullVersion="$version" \
          -o "$tmp/tarnwick.msi" "$res/tarnwick.wxs") >"$tmp/wixl.log" 2>&1; then
    cat "$tmp/wixl.log" >&2
    rm -rf "$tmp"
    echo "msi: wixl failed on $res/tarnwick.wxs" >&2
    return 1
  fi
  # The folder on the system-wide PATH, added at the end and removed again on
  # uninstall (=-*: set, remove with the component, system-wide; [~]; keeps
  # what is there). wixl has no Environment element; the table is Windows
  # Installer's own, so msibuild adds it with its two standard actions.
  printf '%s\t%s\t%s\t%s\r\n' Environment Name Value Component_ s72 l255 L255 s72 \
    >"$tmp/Environment.idt"
  printf 'Environment\tEnvironment\r\nPATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\r\n' >>"$tmp/Environment.idt"
  if ! msibuild "$tmp/tarnwick.msi" -i "$tmp/Environment.idt" \
         -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
         -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)" \
         >"$tmp/msibuild.log" 2>&1; then
    cat "$tmp/msibuild.log" >&2
    rm -rf "$tmp"
    echo "msi: msibuild could not add the PATH entry" >&2
    return 1
  fi
  mv "$tmp/tarnwick.msi" "$out"
  rm -rf "$tmp"
}
