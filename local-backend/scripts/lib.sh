# Shared by start, stop and reset: where things live and who runs PostgreSQL.
# Honours TESSARY_BACKEND_DATA_DIR, TESSARY_BACKEND_API_PORT, PROFILE and TESSARY_CONFIG.
backend_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
repo_root="$(cd "$backend_root/.." && pwd)"
profile_file="${TESSARY_CONFIG:-$repo_root/config/${PROFILE:-local}.json}"

# The three settings the scripts need, read in one go (each node start costs).
{
  read -r setting_data_dir
  read -r setting_api_port
  read -r setting_host
} < <(node -e '
  const lb = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).localBackend;
  if (!lb) { console.error("no localBackend section in " + process.argv[1]); process.exit(1); }
  console.log([lb.dataDir, lb.apiPort, lb.host || "127.0.0.1"].join("\n"));
' "$profile_file")
[ -n "${setting_data_dir:-}" ] || { echo "cannot read the localBackend settings of $profile_file" >&2; exit 1; }

data_dir_setting="${TESSARY_BACKEND_DATA_DIR:-$setting_data_dir}"
case "$data_dir_setting" in
  /*) data_dir="$data_dir_setting" ;;
  *) data_dir="$repo_root/$data_dir_setting" ;;
esac
api_port="${TESSARY_BACKEND_API_PORT:-$setting_api_port}"
api_host="$setting_host"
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
