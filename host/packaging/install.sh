#!/usr/bin/env bash
# Installs Tessary Vodivuved from the folder this script sits in.
#
#   ./install.sh [--prefix DIR]          install (again: updates in place) and start it
#   ./install.sh --uninstall [--purge]   remove it; --purge also removes the log,
#                                        the web view's data and the preferences
#
# Per user by default: under the prefix ~/.local the program folder goes to
# lib/tessary-vodivuved (the folder the built-in updater replaces) and a link to
# bin/; the menu entry and icons go under ~/.local/share, and it becomes the
# handler of tessary-companion: links. A prefix outside HOME needs root; the
# updater then asks for a password when it replaces the folder.
#
# It creates, replaces or removes only its own folder, one that carries the
# marker it wrote (.tessary-vodivuved-install, holding the identifier), and
# the files that marker lists by name. Anything else in the way is left alone
# with a message.
set -euo pipefail
umask 022

app=tessary-vodivuved
app_identifier=@APP_IDENTIFIER@
scheme=tessary-companion
marker_name=".$app-install"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"

# Relative XDG values are invalid and are ignored, as the XDG base directory rules say.
xdg_dir() { case "${1:-}" in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data_home="$(xdg_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")"
config_home="$(xdg_dir "${XDG_CONFIG_HOME:-}" "$HOME/.config")"
state_home="$(xdg_dir "${XDG_STATE_HOME:-}" "$HOME/.local/state")"
cache_home="$(xdg_dir "${XDG_CACHE_HOME:-}" "$HOME/.cache")"
desktop_entry="$data_home/applications/$app.desktop"
icons_dir="$data_home/icons/hicolor/scalable/apps"
icon_names=("$app.svg" "$app-symbolic.svg")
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

# --- the marker ---------------------------------------------------------------
# Lines of `key=value`: identifier=, folder=, file= (a file outside the folder
# that the install made: the link in bin/, the menu entry, the icons) and dir=
# (a folder the install found missing and made, removed again when empty).

# True when folder $1 carries our marker (a regular file, not a link) naming our identifier.
marked_ours() {
  local marker="$1/$marker_name"
  [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$marker" ] && [ ! -L "$marker" ] &&
    grep -qxF "identifier=$app_identifier" "$marker"
}

# An install made before the marker existed: PREFIX/lib/tessary-vodivuved with
# exactly the layout we ship and an install.sh of ours.
legacy_ours() {
  local folder="$1" entry
  [ "$(basename "$folder")" = "$app" ] && [ "$(basename "$(dirname "$folder")")" = lib ] &&
    [ -d "$folder" ] && [ ! -L "$folder" ] || return 1
  [ -f "$folder/bin/$app" ] && [ -f "$folder/install.sh" ] || return 1
  grep -qxF "app_identifier=$app_identifier" "$folder/install.sh" || return 1
  for entry in "$folder"/* "$folder"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case "$(basename "$entry")" in bin|share|install.sh) ;; *) return 1 ;; esac
  done
}

is_ours() { marked_ours "$1" || legacy_ours "$1"; }

marker_values() { # marker_values FOLDER KEY: the values of KEY, one a line
  [ -f "$1/$marker_name" ] || return 0
  sed -n "s/^$2=//p" "$1/$marker_name"
}

# --- where ------------------------------------------------------------------
# Paths go into the menu entry's Exec line; a space is quoted there, anything
# that would need escaping beyond that (or cannot be carried at all) is refused.
check_path() {
  [[ "$1" =~ ^[A-Za-z0-9/._+@,:\ -]+$ ]] || fail "choose a folder whose path has no special characters: $1"
}

if [ "$action" = register ]; then
  folder="$here"  # the folder to register is the one laid out around this script
elif [ -n "$prefix" ]; then
  prefix="$(realpath -m -- "$prefix")"
  if [ -e "$prefix" ] && [ ! -d "$prefix" ]; then fail "--prefix names a file, not a folder: $prefix"; fi
  folder="$prefix/lib/$app"
elif marked_ours "$here"; then
  folder="$here"  # run from an installed copy: that copy is the one meant
else
  folder="$HOME/.local/lib/$app"
fi
check_path "$folder"
lib_dir="$(dirname "$folder")"
# PREFIX/lib/tessary-vodivuved is linked as PREFIX/bin/tessary-vodivuved; a
# folder laid out anywhere else gets no link.
bin_link=""
if [ "$(basename "$lib_dir")" = lib ]; then bin_link="$(dirname "$lib_dir")/bin/$app"; fi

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
exec_path() { # the program as the menu entry's Exec line carries it
  case "$1" in *" "*) printf '"%s"' "$1" ;; *) printf '%s' "$1" ;; esac
}

# Puts a named file of ours in place: refuses a folder or a link found at its
# path, which are not ours to replace.
our_file_slot() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; then
    say "Left $1 alone: it is not a file of Tessary Vodivuved." >&2
    return 1
  fi
}

register() {
  local folder="$1" source="$1/share/applications/$app.desktop" exec
  [ -f "$source" ] || fail "$source is missing"
  exec="$(exec_path "$folder/bin/$app")"
  if our_file_slot "$desktop_entry"; then
    sed -e "s|^Exec=$app |Exec=$exec |" "$source" >"$desktop_entry.partial"
    mv -f "$desktop_entry.partial" "$desktop_entry"
    if have desktop-file-validate; then desktop-file-validate "$desktop_entry"; fi
  fi
  # Links to the icons we name, so that an update of the folder brings them along.
  local name target
  for name in "${icon_names[@]}"; do
    target="$icons_dir/$name"
    [ -f "$folder/share/icons/hicolor/scalable/apps/$name" ] || continue
    if [ -e "$target" ] && [ ! -L "$target" ]; then say "Left $target alone: it is not a link of ours." >&2; continue; fi
    ln -sfn "$folder/share/icons/hicolor/scalable/apps/$name" "$target"
  done
  if [ -n "$bin_link" ]; then
    if [ -e "$bin_link" ] && [ ! -L "$bin_link" ]; then
      say "Left $bin_link alone: it is not a link of ours." >&2
    else
      ln -sfn "$folder/bin/$app" "$bin_link"
    fi
  fi
  if have update-desktop-database; then update-desktop-database "$(dirname "$desktop_entry")"; fi
  if have xdg-mime; then
    xdg-mime default "$app.desktop" "x-scheme-handler/$scheme"
  else
    say "xdg-mime is missing (package xdg-utils): sign-in links from the browser will not reach the app." >&2
  fi
}

# Folders that do not exist yet among $@ and their ancestors, deepest first.
missing_folders() {
  local dir
  for dir in "$@"; do
    while [ ! -e "$dir" ] && [ "$dir" != / ]; do
      printf '%s\n' "$dir"
      dir="$(dirname "$dir")"
    done
  done | awk '!seen[$0]++'
}

# Writes the marker into folder $1 for an install at $folder, keeping the
# folders an earlier install made (listed in $2/$marker_name).
write_marker() {
  local into="$1" earlier="${2:-}" name
  {
    say "# Written by install.sh of Tessary Vodivuved: this folder and what is listed below are its install."
    say "identifier=$app_identifier"
    say "folder=$folder"
    [ -z "$bin_link" ] || say "file=$bin_link"
    say "file=$desktop_entry"
    for name in "${icon_names[@]}"; do say "file=$icons_dir/$name"; done
    { [ -z "$earlier" ] || marker_values "$earlier" dir; printf '%s\n' "${made_folders[@]}"; } |
      grep -v '^$' | awk '!seen[$0]++' | sed 's/^/dir=/'
  } >"$into/$marker_name.partial"
  mv -f "$into/$marker_name.partial" "$into/$marker_name"
}

# The folders the program itself will create under, the install's own and the
# data folders, so that uninstall takes back exactly what did not exist before.
made_folders=()
note_missing_folders() {
  mapfile -t made_folders < <(missing_folders "$lib_dir" ${bin_link:+"$(dirname "$bin_link")"} \
    "$(dirname "$desktop_entry")" "$icons_dir" "$(dirname "$autostart_entry")" \
    "$state_home" "$data_home" "$cache_home" "$config_home")
}

# Copies of this folder being put in place are made beside the target and
# carry the marker from their first moment, so a later install can clear the
# ones an interrupted run left behind.
clear_stale_staging() {
  local stale
  for stale in "$lib_dir/.$app-new."*; do
    if marked_ours "$stale"; then
      rm -rf -- "$stale"
    elif [ -d "$stale" ] && [ ! -L "$stale" ]; then
      # Killed before its marker was in place: empty, or holding only the marker being written.
      rm -f -- "$stale/$marker_name.partial"
      rmdir -- "$stale" 2>/dev/null || true
    fi
  done
}

# Exchanges folders $1 and $2 in one step (no moment without a program), by
# the program's own helper; two renames where the file system cannot.
exchange_folders() {
  if "$here/bin/$app" --exchange-folders "$1" "$2" 2>/dev/null; then return 0; fi
  local aside="$1.previous"
  mv -T -- "$2" "$aside" || fail "cannot replace $2"
  mv -T -- "$1" "$2" || { mv -T -- "$aside" "$2"; fail "cannot replace $2"; }
  mv -T -- "$aside" "$1"
}

# Puts a copy of this folder at $folder, replacing an installed copy of ours in one step.
copy_folder() {
  local staged
  mkdir -p -- "$lib_dir" || fail "cannot create $lib_dir (a system folder needs root)"
  [ ! -e "$folder" ] || [ ! -L "$folder" ] || fail "$folder is a link, not an install of Tessary Vodivuved; left alone"
  [ ! -e "$folder" ] || is_ours "$folder" ||
    fail "$folder exists and is not an install of Tessary Vodivuved; left alone"
  clear_stale_staging
  staged="$(mktemp -d "$lib_dir/.$app-new.XXXXXX")"
  write_marker "$staged" "$folder"
  local entry
  for entry in "$here"/* "$here"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    [ "$(basename "$entry")" != "$marker_name" ] || continue
    cp -R -- "$entry" "$staged/"
  done
  # Installed files are the installer's, whatever the archive said: no other
  # user's ownership, no writable or set-id bits.
  chmod -R u=rwX,go=rX -- "$staged"
  if [ "$(id -u)" -eq 0 ]; then chown -R 0:0 -- "$staged"; fi
  if [ -e "$folder" ]; then
    exchange_folders "$staged" "$folder"
    rm -rf -- "$staged"
  else
    mv -T -- "$staged" "$folder"
  fi
}

running_instance() {
  # The program is a single instance owning its application id on the session bus.
  have gdbus && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}${XDG_RUNTIME_DIR:-}" ] || return 0
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_identifier" 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true
}

# Holds the install lock (on the folder that holds ours) until the script ends.
take_lock() {
  have flock || return 0
  exec 9<"$lib_dir"
  flock 9
}

install_app() {
  local program="$here/bin/$app"
  [ -x "$program" ] || fail "run install.sh from the unpacked release folder ($program is missing)"
  check_libraries "$program"
  note_missing_folders
  local updating=0
  if [ "$here" != "$folder" ]; then
    mkdir -p -- "$lib_dir" || fail "cannot create $lib_dir (a system folder needs root)"
    take_lock
    if [ -e "$folder/bin/$app" ]; then updating=1; fi
    copy_folder
  else
    updating=1
  fi
  mkdir -p -- "$(dirname "$desktop_entry")" "$icons_dir" ${bin_link:+"$(dirname "$bin_link")"}
  register "$folder"
  if [ "$updating" = 1 ]; then say "Updated Tessary Vodivuved in $folder."; else say "Installed Tessary Vodivuved in $folder."; fi

  local command="$folder/bin/$app"
  if [ -n "$bin_link" ] && [[ ":$PATH:" == *":$(dirname "$bin_link"):"* ]]; then command="$app"; fi
  if [ -n "$(running_instance)" ]; then
    say "Tessary Vodivuved is running; quit it from its menu and start it again to use the new version."
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    setsid "$folder/bin/$app" </dev/null >/dev/null 2>&1 9<&- &
    say "Started Tessary Vodivuved: its clock is in the tray."
  else
    say "No desktop session here. Start Tessary Vodivuved later from the application menu or with: $command"
  fi
}

register_only() {
  note_missing_folders
  mkdir -p -- "$(dirname "$desktop_entry")" "$icons_dir"
  if ! marked_ours "$folder"; then write_marker "$folder"; fi
  register "$folder"
}

# --- removal ------------------------------------------------------------------
removed() { say "Removed $1"; }

# Removes file $1 when the check $2... holds for it.
remove_if() {
  local path="$1"; shift
  if { [ -e "$path" ] || [ -L "$path" ]; } && "$@" "$path"; then rm -f -- "$path"; removed "$path"; fi
}
links_into_folder() { [ -L "$1" ] && [[ "$(readlink -- "$1")" == "$folder/"* ]]; }
names_our_program() { [ -f "$1" ] && [ ! -L "$1" ] && grep -qF "$folder/bin/$app" "$1"; }

# A folder of ours named by our identifier (the log, the web view's data, the preferences).
remove_data_folder() {
  if [ -L "$1" ]; then rm -f -- "$1"; removed "$1"
  elif [ -e "$1" ]; then rm -rf -- "$1"; removed "$1"; fi
}

unregister_scheme() {
  local list
  for list in "$config_home/mimeapps.list" "$data_home/applications/mimeapps.list"; do
    [ -f "$list" ] || continue
    grep -q "^x-scheme-handler/$scheme=" "$list" || continue
    # Through a link to the file it names: a linked list stays a link.
    sed -i --follow-symlinks "/^x-scheme-handler\/$scheme=/d" "$list"
    say "Removed the handler of $scheme: links from $list"
    # Nothing left but section headers: the file was ours alone.
    if [ ! -L "$list" ] && ! grep -qv '^\(\[.*\]\)\?[[:space:]]*$' "$list"; then rm -f -- "$list"; fi
  done
}

# Folders an install made that still held our data when it was uninstalled:
# kept in the data itself, so that a later --purge can take them back too.
leftover_folders_list="$state_home/$app_identifier/.install-made-folders"

# Removes the folders of $@ (those the install made) that are empty now, deepest first.
prune_made_folders() {
  local dir
  printf '%s\n' "$@" | awk 'NF { print length($0) "\t" $0 }' | sort -rn | cut -f2- | while read -r dir; do
    if [ -d "$dir" ] && [ ! -L "$dir" ]; then rmdir -- "$dir" 2>/dev/null || true; fi
  done
}

purge_data() {
  local made=()
  if [ -f "$leftover_folders_list" ] && [ ! -L "$leftover_folders_list" ]; then
    mapfile -t made <"$leftover_folders_list"
  fi
  remove_data_folder "$state_home/$app_identifier"
  remove_data_folder "$data_home/$app_identifier"
  remove_data_folder "$cache_home/$app_identifier"
  remove_data_folder "$config_home/$app_identifier"
  prune_made_folders "${made[@]}"
}

uninstall_app() {
  if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
    [ "$purge" = 1 ] || fail "no Tessary Vodivuved is installed in $folder; nothing removed"
    say "No Tessary Vodivuved is installed in $folder; removing its data."
    purge_data
    say "Tessary Vodivuved's data is removed."
    return 0
  fi
  is_ours "$folder" ||
    fail "$folder is not an install of Tessary Vodivuved (it carries no install marker of ours); nothing removed"
  local pid exe
  pid="$(running_instance)"
  # The running program, also one whose folder an install over it has replaced.
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
  if [ -n "$pid" ] && { [ "$exe" = "$folder/bin/$app" ] ||
       [[ "$exe" == "$lib_dir/.$app-new."*"/bin/$app (deleted)" ]]; }; then
    kill "$pid" && say "Stopped the running Tessary Vodivuved."
    for _ in $(seq 50); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
  fi
  local listed made=()
  mapfile -t made < <(marker_values "$folder" dir)
  if marked_ours "$folder"; then
    mapfile -t listed < <(marker_values "$folder" file)
  else
    listed=(${bin_link:+"$bin_link"} "$desktop_entry")
    for name in "${icon_names[@]}"; do listed+=("$icons_dir/$name"); done
  fi
  local file
  for file in "${listed[@]}"; do
    case "$file" in
      *.desktop) remove_if "$file" names_our_program ;;
      *) remove_if "$file" links_into_folder ;;
    esac
  done
  remove_if "$autostart_entry" names_our_program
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
  rm -rf -- "$folder"
  removed "$folder"
  prune_made_folders "${made[@]}"
  if [ "$purge" = 1 ]; then
    purge_data
    prune_made_folders "${made[@]}"
  else
    say "Kept the log, the web view's data and the preferences (--purge removes them)."
    local dir kept=()
    for dir in "${made[@]}"; do if [ -d "$dir" ]; then kept+=("$dir"); fi; done
    if [ ${#kept[@]} -gt 0 ] && [ -d "$state_home/$app_identifier" ] && [ ! -L "$state_home/$app_identifier" ]; then
      printf '%s\n' "${kept[@]}" >"$leftover_folders_list"
    fi
  fi
  say "Tessary Vodivuved is uninstalled."
}

case "$action" in
  install) install_app ;;
  register) register_only ;;
  uninstall) uninstall_app ;;
esac
