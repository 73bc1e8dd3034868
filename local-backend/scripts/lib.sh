# Shared by start, stop and reset: where things live and who runs PostgreSQL.
# Honours TESSARY_BACKEND_DATA_DIR, TESSARY_BACKEND_API_PORT, TESSARY_BACKEND_WEBAPP_PORT, PROFILE.
backend_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
repo_root="$(cd "$backend_root/.." && pwd)"
profile_file="${TESSARY_CONFIG:-$repo_root/config/${PROFILE:-local}.json}"

json_setting() { # json_setting <key of localBackend>
  node -e 'const c=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));const v=(c.localBackend||{})[process.argv[2]];if(v===undefined)process.exit(1);console.log(v)' "$profile_file" "$1"
}

data_dir_setting="${TESSARY_BACKEND_DATA_DIR:-$(json_setting dataDir)}"
case "$data_dir_setting" in
  /*) data_dir="$data_dir_setting" ;;
  *) data_dir="$repo_root/$data_dir_setting" ;;
esac
api_port="${TESSARY_BACKEND_API_PORT:-$(json_setting apiPort)}"
api_host="$(json_setting host || echo 127.0.0.1)"
# PostgreSQL's own files (cluster, socket, log) live in the data folder, unless
# the postgres user cannot reach it (as root, from a private folder); then start
# puts them in postgres's home under a name made from the data folder and
# records that place in <dataDir>/pg-home.
pg_home_file="$data_dir/pg-home"
if [ -f "$pg_home_file" ]; then pg_home="$(cat "$pg_home_file")"; else pg_home="$data_dir"; fi
pg_data="$pg_home/pg"
pg_log="$pg_home/postgres.log"
server_pid_file="$data_dir/server.pid"
pg_pid_file="$data_dir/postgres.pid"
pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"

# PostgreSQL refuses to run as root: as root it runs as the postgres user.
if [ "$(id -u)" -eq 0 ]; then pg_user=postgres; else pg_user="$(id -un)"; fi
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The socket folder lives in the data folder unless its path is too long for a
# Unix socket name; then a private folder under /tmp named after the data folder.
pick_socket_dir() {
  local dir="$pg_home/run"
  if [ "${#dir}" -gt 90 ]; then
    dir="/tmp/tessary-pg-$(printf '%s' "$data_dir" | sha1sum | cut -c1-16)"
  fi
  printf '%s' "$dir"
}

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
