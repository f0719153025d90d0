#!/usr/bin/env bash
# Installing the plug-in as users meet it. Each case works in its own temporary folder:
#   install_test.sh rules       BUILD        cmake --install into a prefix and into ~/.vst3, then the uninstall script
#   install_test.sh libraries   BUILD        ldd of the installed module: Debian's own libraries only
#   install_test.sh run-path    BUILD        readelf -d of the installed module: no run path, no library by path
#   install_test.sh setup-user  BUNDLE       tools/setup.sh --install-only run by a non-root user
#   install_test.sh setup-sudo  BUNDLE       the same run as root through sudo (SUDO_USER): installs for that user
#   install_test.sh archive     BUILD ARCHIVE LOADER   cpack's archive unpacked into VST3_PATH and loaded by the test host
# Exit 77 means skipped.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1
shift
name=SorvoAuto-mixer.vst3
module=Contents/x86_64-linux/SorvoAuto-mixer.so

tmp=$(mktemp -d /tmp/sorvo-install-test.XXXXXX)
chmod 755 "$tmp"  # a created user must reach its home inside
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# The same files, modes and contents as the bundle the build made.
same_bundle() {
  local built=$1 copy=$2
  [ -f "$copy/$module" ] || fail "no module at $copy/$module"
  diff -r "$built" "$copy" >&2 || fail "$copy differs from the built bundle $built"
  [ "$(cd "$built" && find . -printf '%p %m\n' | sort)" = "$(cd "$copy" && find . -printf '%p %m\n' | sort)" ] ||
    fail "$copy has other file modes than $built"
}

# cmake --install writes its records into the build folder: the real ones wait aside until the case ends,
# so neither the case's installs nor its uninstall touch what a developer installed from this build.
set_records_aside() {
  local build=$1 f
  mkdir "$tmp/records"
  for f in "$build"/install_manifest*.txt; do
    [ -e "$f" ] || continue
    mv "$f" "$tmp/records/"
  done
  cleanups+=("rm -f '$build'/install_manifest*.txt; mv '$tmp'/records/* '$build'/ 2>/dev/null")
}

# Installs the build's bundle under a temporary prefix and prints the installed module.
installed_module() {
  local build=$1
  set_records_aside "$build"
  cmake --install "$build" --prefix "$tmp/prefix" --component plugin >&2
  echo "$tmp/prefix/lib/vst3/$name/$module"
}

case $mode in
rules)
  build=$1
  bundle=$build/$name
  set_records_aside "$build"
  # A neighbour in the shared folder, which removal must leave alone.
  mkdir -p "$tmp/prefix/lib/vst3/Other.vst3" "$tmp/home"
  cmake --install "$build" --prefix "$tmp/prefix"
  same_bundle "$bundle" "$tmp/prefix/lib/vst3/$name"
  [ ! -e "$tmp/home/.vst3" ] || fail "the default install also wrote into ~/.vst3"
  others=$(find "$tmp/prefix" -mindepth 1 ! -path "$tmp/prefix/lib" ! -path "$tmp/prefix/lib/vst3*")
  [ -z "$others" ] || fail "the default install put more than the bundle under the prefix: $others"

  HOME=$tmp/home cmake --install "$build" --component user
  same_bundle "$bundle" "$tmp/home/.vst3/$name"
  [ "$(ls "$tmp/prefix/lib/vst3")" = "$(printf '%s\n' Other.vst3 "$name")" ] ||
    fail "the user install touched the prefix: $(ls "$tmp/prefix/lib/vst3")"

  HOME=$tmp/home cmake -P "$build/uninstall.cmake"
  [ ! -e "$tmp/prefix/lib/vst3/$name" ] || fail "uninstall left $tmp/prefix/lib/vst3/$name"
  [ ! -e "$tmp/home/.vst3/$name" ] || fail "uninstall left $tmp/home/.vst3/$name"
  [ -d "$tmp/prefix/lib/vst3/Other.vst3" ] || fail "uninstall removed another plug-in"
  [ -d "$tmp/home/.vst3" ] || fail "uninstall removed the ~/.vst3 folder itself"
  # A second run finds nothing and still succeeds.
  HOME=$tmp/home cmake -P "$build/uninstall.cmake"
  echo "installed into <prefix>/lib/vst3 and ~/.vst3, removed from both"
  ;;

libraries)
  so=$(installed_module "$1")
  ldd_out=$(ldd "$so") || fail "ldd $so failed"
  echo "$ldd_out"
  ! grep -q "not found" <<<"$ldd_out" || fail "libraries not found"
  # Each library by every name Debian may record it under (merged /usr, symlinks); one dpkg query for all.
  libs=()
  while read -r lib; do libs+=("$lib"); done < <(grep -o '/[^ ]*' <<<"$ldd_out" | sort -u)
  ((${#libs[@]})) || fail "ldd named no library"
  names=()
  for lib in "${libs[@]}"; do
    for p in "$lib" "$(readlink -f "$lib")"; do
      names+=("$p" "${p#/usr}" "/usr${p#/usr}")
    done
  done
  declare -A owned=()
  while read -r path; do owned[$path]=1; done < <(dpkg -S "${names[@]}" 2>/dev/null | sed -n 's/^.*: //p')
  for lib in "${libs[@]}"; do
    case $lib in "$repo"/* | "$1"/* | "$tmp"/*) fail "$lib comes from the source, build or install tree" ;; esac
    found=0
    for p in "$lib" "$(readlink -f "$lib")"; do
      for n in "$p" "${p#/usr}" "/usr${p#/usr}"; do [ -n "${owned[$n]:-}" ] && found=1; done
    done
    ((found)) || fail "$lib belongs to no Debian package"
  done
  echo "${#libs[@]} libraries, all from Debian packages"
  ;;

run-path)
  so=$(installed_module "$1")
  dynamic=$(readelf -d "$so") || fail "readelf -d $so failed"
  if grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    fail "the module carries a run path"
  fi
  if grep -E '\(NEEDED\).*/' <<<"$dynamic"; then
    fail "the module needs a library by its path"
  fi
  grep -F "$repo" <<<"$dynamic" && fail "the dynamic section names the source tree"
  echo "no run path; needed: $(grep -c '(NEEDED)' <<<"$dynamic") libraries by name"
  ;;

setup-user | setup-sudo)
  bundle=$1
  # A copy of the set-up and the bundle where any user can read them, whatever the tree's permissions.
  mkdir -p "$tmp/stage/tools"
  cp "$repo/tools/setup.sh" "$tmp/stage/tools/"
  cp -R "$bundle" "$tmp/stage/$name"
  chmod -R a+rX "$tmp/stage"
  home=$tmp/home
  mkdir -p "$home"

  user=
  if [ "$(id -u)" -eq 0 ]; then
    user=sorvo-t$$
    useradd -M -N -d "$home" -s /usr/sbin/nologin "$user" 2>"$tmp/useradd.err" ||
      skip "root, but no user can be made: $(cat "$tmp/useradd.err")"
    cleanups+=("userdel '$user'")
    chown "$user" "$home"
  elif [ "$mode" = setup-sudo ]; then
    skip "needs root to make a user and run the set-up as sudo would"
  fi
  owner=${user:-$(id -un)}

  # An earlier install with a file this version no longer has: replaced as a whole, not merged into.
  mkdir -p "$home/.vst3/$name/Contents/Resources"
  touch "$home/.vst3/$name/Contents/Resources/old-file"
  [ -z "$user" ] || chown -R "$user" "$home/.vst3"

  if [ "$mode" = setup-user ]; then
    if [ -n "$user" ]; then
      runuser -u "$user" -- "$tmp/stage/tools/setup.sh" --install-only "$tmp/stage/$name"
    else
      HOME=$home "$tmp/stage/tools/setup.sh" --install-only "$tmp/stage/$name"
    fi
  else
    # As sudo leaves it: root's own HOME, the caller in SUDO_USER.
    mkdir -p "$tmp/root-home"
    HOME=$tmp/root-home SUDO_USER=$user "$tmp/stage/tools/setup.sh" --install-only "$tmp/stage/$name"
    [ ! -e "$tmp/root-home/.vst3" ] || fail "installed into root's home"
  fi

  same_bundle "$bundle" "$home/.vst3/$name"
  strangers=$(find "$home" ! -user "$owner")
  [ -z "$strangers" ] || fail "files in the home not owned by $owner: $strangers"
  echo "installed for $owner into $home/.vst3/$name"
  ;;

archive)
  build=$1 archive=$2 loader=$3
  top=${archive%.tar.gz}
  set_records_aside "$build"
  cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null
  [ -f "$tmp/package/$archive" ] || fail "cpack made no $archive: $(ls "$tmp/package")"
  listing=$(tar -tzf "$tmp/package/$archive")
  if grep -v "^$top/" <<<"$listing"; then fail "entries outside the top folder $top/"; fi
  grep -qx "$top/INSTALL.txt" <<<"$listing" || fail "no install note in the archive"

  mkdir -p "$tmp/plugins" "$tmp/empty"
  tar -xzf "$tmp/package/$archive" -C "$tmp/plugins"
  same_bundle "$build/$name" "$tmp/plugins/$top/$name"
  # shellcheck disable=SC2088  # the note's own text
  grep -qF '~/.vst3' "$tmp/plugins/$top/INSTALL.txt" || fail "the install note names no ~/.vst3"
  out=$(VST3_PATH="$tmp/empty:$tmp/plugins/$top" "$loader" "$name") || fail "the unpacked bundle does not load"
  echo "$out"
  grep -qF "loaded $tmp/plugins/$top/$name:" <<<"$out" || fail "the test host loaded another copy"
  ;;

*)
  fail "unknown case $mode"
  ;;
esac
