#!/usr/bin/env bash
# Installs Tessary Vodivuved from the folder this script sits in.
#
#   ./install.sh [--prefix DIR]          install (again: updates in place) and start it
#   ./install.sh --uninstall [--purge]   remove it; --purge also removes the log,
#                                        the web view's data and the preferences
#
# Per user by default: the program folder goes to ~/.local/lib/tessary-vodivuved
# (the folder the built-in updater replaces), a link to ~/.local/bin, the menu
# entry and icons under ~/.local/share, and it becomes the handler of
# tessary-companion: links. A folder outside HOME needs root; the updater then
# asks for a password when it replaces it.
set -euo pipefail

app=tessary-vodivuved
app_identifier=@APP_IDENTIFIER@
scheme=tessary-companion
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
state_home="${XDG_STATE_HOME:-$HOME/.local/state}"
cache_home="${XDG_CACHE_HOME:-$HOME/.cache}"
default_prefix="$HOME/.local/lib/$app"
bin_link="$HOME/.local/bin/$app"
desktop_entry="$data_home/applications/$app.desktop"
icons_dir="$data_home/icons/hicolor/scalable/apps"
autostart_entry="$config_home/autostart/$app.desktop"

say() { printf '%s\n' "$*"; }
fail() { printf 'install.sh: %s\n' "$*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

usage() {
  say "usage: ./install.sh [--prefix DIR]"
  say "       ./install.sh --uninstall [--purge] [--prefix DIR]"
}

action=install
purge=0
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a folder"; prefix="$2"; shift 2 ;;
    --prefix=*) prefix="${1#--prefix=}"; shift ;;
    --uninstall) action=uninstall; shift ;;
    --purge) purge=1; shift ;;
    --register-only) action=register; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[ "$purge" = 0 ] || [ "$action" = uninstall ] || fail "--purge goes with --uninstall"

# Run from the copy the menu entry starts, that copy is what --uninstall removes;
# run from an unpacked download, the default one.
if [ -z "$prefix" ]; then
  prefix="$default_prefix"
  if [ "$action" = register ] || grep -qsF "Exec=$here/bin/$app " "$desktop_entry"; then prefix="$here"; fi
fi
prefix="$(realpath -m -- "$prefix")"
# The menu entry's Exec line names the program by its full path; paths that
# would need quoting there are refused rather than escaped.
[[ "$prefix" =~ ^[A-Za-z0-9/._+-]+$ ]] || fail "choose a folder without spaces or special characters: $prefix"

# --- run-time libraries -------------------------------------------------------
# Library name, Debian package, Fedora package.
libraries=(
  "libgtk-3.so.0 libgtk-3-0 gtk3"
  "libwebkit2gtk-4.1.so.0 libwebkit2gtk-4.1-0 webkit2gtk4.1"
  "libjavascriptcoregtk-4.1.so.0 libjavascriptcoregtk-4.1-0 webkit2gtk4.1"
  "libsoup-3.0.so.0 libsoup-3.0-0 libsoup3"
  "libsodium.so.23 libsodium23 libsodium"
  "libarchive.so.13 libarchive13 libarchive"
  "libbrotlidec.so.1 libbrotli1 libbrotli"
  "libbrotlicommon.so.1 libbrotli1 libbrotli"
  "libdbusmenu-glib.so.4 libdbusmenu-glib4 libdbusmenu"
  "libgtk-layer-shell.so.0 libgtk-layer-shell0 gtk-layer-shell"
)

# Names of the program's libraries the dynamic loader cannot use, one a line.
unusable_libraries() {
  local program="$1" report
  # ldd fails as a whole when a library is there but broken; both forms count.
  report="$(LC_ALL=C ldd "$program" 2>&1 || true)"
  sed -n -e 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p' \
    -e 's/.*error while loading shared libraries: \([^:]*\):.*/\1/p' <<<"$report" |
    sed 's|.*/||' | sort -u
}

check_libraries() {
  local program="$1" missing apt_packages=() dnf_packages=() unknown=() name entry found
  missing="$(unusable_libraries "$program")"
  [ -z "$missing" ] && return 0
  while read -r name; do
    found=0
    for entry in "${libraries[@]}"; do
      set -- $entry
      if [ "$1" = "$name" ]; then
        found=1
        [[ " ${apt_packages[*]} " == *" $2 "* ]] || apt_packages+=("$2")
        [[ " ${dnf_packages[*]} " == *" $3 "* ]] || dnf_packages+=("$3")
      fi
    done
    [ "$found" = 1 ] || unknown+=("$name")
  done <<<"$missing"
  say "Tessary Vodivuved needs libraries this system lacks: $(tr '\n' ' ' <<<"$missing")" >&2
  if [ ${#apt_packages[@]} -gt 0 ]; then
    if have apt-get || ! have dnf; then
      say "Install them with:  sudo apt-get install ${apt_packages[*]}" >&2
    fi
    if have dnf || ! have apt-get; then
      say "Install them with:  sudo dnf install ${dnf_packages[*]}" >&2
    fi
  fi
  [ ${#unknown[@]} -eq 0 ] || say "Install the packages that provide: ${unknown[*]}" >&2
  say "Then run ./install.sh again." >&2
  exit 1
}

# --- registration -------------------------------------------------------------
register() {
  local folder="$1" source="$1/share/applications/$app.desktop"
  [ -f "$source" ] || fail "$source is missing"
  mkdir -p "$(dirname "$desktop_entry")" "$icons_dir"
  sed -e "s|^Exec=$app |Exec=$folder/bin/$app |" "$source" >"$desktop_entry.partial"
  mv -f "$desktop_entry.partial" "$desktop_entry"
  if have desktop-file-validate; then desktop-file-validate "$desktop_entry"; fi
  # Links, so that an update of the folder brings its own icons along.
  local icon
  for icon in "$folder"/share/icons/hicolor/scalable/apps/*.svg; do
    ln -sfn "$icon" "$icons_dir/$(basename "$icon")"
  done
  if have update-desktop-database; then update-desktop-database "$(dirname "$desktop_entry")"; fi
  if have xdg-mime; then
    xdg-mime default "$app.desktop" "x-scheme-handler/$scheme"
  else
    say "xdg-mime is missing (package xdg-utils): sign-in links from the browser will not reach the app." >&2
  fi
}

# Puts a copy of this folder at $1, replacing an installed copy in one step.
copy_folder() {
  local target="$1" parent staged old
  parent="$(dirname "$target")"
  mkdir -p "$parent" || fail "cannot create $parent (a system folder needs root)"
  staged="$(mktemp -d "$parent/.$app-new.XXXXXX")"
  cp -a "$here/." "$staged/"
  chmod 0755 "$staged"
  if [ -e "$target" ]; then
    old="$(mktemp -d "$parent/.$app-old.XXXXXX")"
    mv -T "$target" "$old/folder"
    mv -T "$staged" "$target" || { mv -T "$old/folder" "$target"; fail "cannot replace $target"; }
    rm -rf "$old"
  else
    mv -T "$staged" "$target"
  fi
}

running_instance() {
  # The program is a single instance owning its application id on the session bus.
  have gdbus && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}${XDG_RUNTIME_DIR:-}" ] || return 0
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_identifier" 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true
}

install_app() {
  local program="$here/bin/$app"
  [ -x "$program" ] || fail "run install.sh from the unpacked release folder ($program is missing)"
  check_libraries "$program"
  local updating=0
  if [ -e "$prefix/bin/$app" ]; then updating=1; fi
  if [ "$here" != "$prefix" ]; then copy_folder "$prefix"; fi
  register "$prefix"
  if [ "$prefix" = "$default_prefix" ]; then
    mkdir -p "$(dirname "$bin_link")"
    ln -sfn "$prefix/bin/$app" "$bin_link"
  fi
  if [ "$updating" = 1 ]; then say "Updated Tessary Vodivuved in $prefix."; else say "Installed Tessary Vodivuved in $prefix."; fi

  local command="$prefix/bin/$app"
  if [ "$prefix" = "$default_prefix" ] && [[ ":$PATH:" == *":$(dirname "$bin_link"):"* ]]; then command="$app"; fi
  if [ -n "$(running_instance)" ]; then
    say "Tessary Vodivuved is running; quit it from its menu and start it again to use the new version."
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    setsid "$prefix/bin/$app" </dev/null >/dev/null 2>&1 &
    say "Started Tessary Vodivuved: its clock is in the tray."
  else
    say "No desktop session here. Start Tessary Vodivuved later from the application menu or with: $command"
  fi
}

# --- removal ------------------------------------------------------------------
removed() { say "Removed $1"; }

remove_path() {
  if [ -e "$1" ] || [ -L "$1" ]; then rm -rf -- "$1"; removed "$1"; fi
}

# Drops empty folders from $1 upwards, never HOME itself.
prune() {
  local dir="$1"
  while [ "$dir" != "$HOME" ] && [ "$dir" != / ] && [[ "$dir" == "$HOME"/* ]]; do
    rmdir -- "$dir" 2>/dev/null || return 0
    dir="$(dirname "$dir")"
  done
}

unregister_scheme() {
  local list
  for list in "$config_home/mimeapps.list" "$data_home/applications/mimeapps.list"; do
    [ -f "$list" ] || continue
    grep -q "^x-scheme-handler/$scheme=" "$list" || continue
    sed -i "/^x-scheme-handler\/$scheme=/d" "$list"
    say "Removed the handler of $scheme: links from $list"
    # Nothing left but section headers: the file was ours alone.
    grep -qv '^\(\[.*\]\)\?[[:space:]]*$' "$list" || rm -f -- "$list"
  done
}

uninstall_app() {
  local pid
  pid="$(running_instance)"
  # The running program, also one whose folder an install over it has replaced.
  local exe
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
  if [ -n "$pid" ] && { [ "$exe" = "$prefix/bin/$app" ] ||
       [[ "$exe" == "$(dirname "$prefix")/.$app-old."*"/folder/bin/$app (deleted)" ]]; }; then
    kill "$pid" && say "Stopped the running Tessary Vodivuved."
    for _ in $(seq 50); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
  fi
  if [ "$(readlink "$bin_link" 2>/dev/null)" = "$prefix/bin/$app" ]; then remove_path "$bin_link"; fi
  remove_path "$desktop_entry"
  local icon
  for icon in "$icons_dir"/$app*.svg; do
    if [[ "$(readlink "$icon" 2>/dev/null)" == "$prefix/"* ]]; then remove_path "$icon"; fi
  done
  remove_path "$autostart_entry"
  unregister_scheme
  local apps_dir
  apps_dir="$(dirname "$desktop_entry")"
  if [ -d "$apps_dir" ] && have update-desktop-database; then
    update-desktop-database "$apps_dir"
    # A cache that lists nothing is what update-desktop-database left of ours.
    if [ -f "$apps_dir/mimeinfo.cache" ] && ! grep -q '=' "$apps_dir/mimeinfo.cache"; then
      rm -f -- "$apps_dir/mimeinfo.cache"
    fi
  fi
  if [ -d "$prefix" ]; then
    [ -x "$prefix/bin/$app" ] || fail "$prefix does not look like an installed Tessary Vodivuved; left alone"
    rm -rf -- "$prefix"
    removed "$prefix"
  fi
  if [ "$purge" = 1 ]; then
    remove_path "$state_home/$app_identifier"
    remove_path "$data_home/$app_identifier"
    remove_path "$cache_home/$app_identifier"
    remove_path "$config_home/$app_identifier"
  else
    say "Kept the log, the web view's data and the preferences (--purge removes them)."
  fi
  local dir
  for dir in "$(dirname "$bin_link")" "$(dirname "$prefix")" "$apps_dir" "$icons_dir" \
             "$(dirname "$autostart_entry")" "$data_home" "$state_home" "$cache_home" "$config_home"; do
    prune "$dir"
  done
  say "Tessary Vodivuved is uninstalled."
}

case "$action" in
  install) install_app ;;
  register) register "$prefix" ;;
  uninstall) uninstall_app ;;
esac
