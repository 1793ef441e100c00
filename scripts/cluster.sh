#!/usr/bin/env bash
# Starts, for trying and for tests, the service as a region runs it, on this machine: PostgreSQL
# in a scratch folder, two pravolo-server instances on one database, and HAProxy in front; stops
# them all on exit (also when the caller is killed).
#
#   scripts/cluster.sh [--build DIR] [--port PORT] [--tls CERT KEY | --tls-trial] [--keep DIR]
#                      [--instances N] [--unsafe-commit] [-- OPTIONS...]
#
#   --build DIR     where pravolo-server was built (default build/)
#   --port PORT     HAProxy's port on 127.0.0.1 (default 0: a free one)
#   --tls CERT KEY  HAProxy speaks HTTPS with this PEM certificate (chain after it) and key
#   --tls-trial     HAProxy speaks HTTPS with a trial certificate for localhost and 127.0.0.1, made
#                   once by scripts/trial-cert.sh (in DIR/tls with --keep, else in the build folder's
#                   trial-tls/); the client's settings for it are printed, with their ca= line
#   --keep DIR      the database lives in DIR and outlives the cluster: the next start with the
#                   same DIR finds it as it was left (without it, it is deleted on stop)
#   --instances N   how many instances (default 2)
#   --unsafe-commit PostgreSQL acknowledges a commit before it is on disk (synchronous_commit=off),
#                   and the instances accept it (--allow-unsafe-commit): a crash of PostgreSQL
#                   or of the machine then forgets the last moments' draws; for measuring only
#   -- OPTIONS      passed on to every instance
#
# Prints "pravolo cluster at <address>" once every part is up, with the database's address, the
# file that holds its password (mode 0600, in the form of libpq's PGPASSFILE, for the server's
# commands) and each instance's address, then waits until it gets SIGINT or SIGTERM. The
# PostgreSQL role's password is made up when the database is made.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

build="$root/build"
front_port=0
cert="" key=""
trial=""
keep=""
instances=2
commit_settings=""
unsafe=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --port) front_port="$2"; shift 2 ;;
    --tls) cert="$(realpath "$2")"; key="$(realpath "$3")"; shift 3 ;;
    --tls-trial) trial=1; shift ;;
    --keep) mkdir -p "$2"; keep="$(cd "$2" && pwd)"; shift 2 ;;
    --instances) instances="$2"; shift 2 ;;
    --unsafe-commit) commit_settings=" -c synchronous_commit=off"; unsafe=(--allow-unsafe-commit); shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "cluster.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
server="$build/server/pravolo-server"
[ -x "$server" ] || { echo "cluster.sh: no $server; build it first" >&2; exit 1; }
pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$pgbin/initdb" ] || { echo "cluster.sh: PostgreSQL is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "cluster.sh: HAProxy is not installed (scripts/install-deps.sh)" >&2; exit 1; }

if [ -n "$trial" ]; then
  [ -z "$cert" ] || { echo "cluster.sh: --tls and --tls-trial exclude each other" >&2; exit 2; }
  tls_dir="$build/trial-tls"
  [ -z "$keep" ] || tls_dir="$keep/tls"
  ca="$("$root/scripts/trial-cert.sh" "$tls_dir")"
  cert="$tls_dir/server.pem" key="$tls_dir/server.key"
fi

# PostgreSQL's socket, its log and the instances' files: no other user of the machine may reach them.
scratch="$(mktemp -d /tmp/pravolo-cluster.XXXXXX)"
chmod 700 "$scratch"
# The database's own folder: kept, or in the scratch folder.
state="${keep:-$scratch}"
# PostgreSQL refuses to run as root: as root, its programs run as the postgres user.
as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
if [ -n "$keep" ] && ! as_postgres test -x "$keep"; then
  echo "cluster.sh: the postgres user cannot reach $keep: keep the database in a folder it can reach, such as /var/tmp/pravolo-trial" >&2
  rmdir "$scratch"
  exit 1
fi

cleanup() {
  trap - EXIT INT TERM
  for pidfile in "$scratch"/*.pid; do
    [ -e "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  if [ -e "$state/data/postmaster.pid" ]; then
    as_postgres "$pgbin/pg_ctl" stop -D "$state/data" -m fast -w >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 0' INT TERM
# Killed outright, this script cannot clean up: a watcher does it once the script is gone, and
# ends the script when whoever started it (a test) is gone.
main=$$
parent=$PPID
(
  trap '' INT TERM
  while kill -0 "$main" 2>/dev/null; do
    kill -0 "$parent" 2>/dev/null || kill -TERM "$main" 2>/dev/null || true
    sleep 1
  done
  # The script cleans up on every exit it sees and removes the scratch folder last; if that folder
  # is gone, a database kept with --keep may already run for a cluster started after this one.
  [ ! -d "$scratch" ] || cleanup
) >/dev/null 2>&1 &

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The database: its superuser is the user PostgreSQL runs as, reached through the socket by that
# user alone (peer); the instances' role, pravolo, owns the database and is no superuser, and
# signs in with a password made up when it is made (SCRAM, over TCP only). The password is kept
# beside the database, readable by this user only, as a line of a PGPASSFILE.
pgpass="$state/pgpass"
admin="$(as_postgres id -un)"
fresh=
if [ ! -e "$state/data/PG_VERSION" ]; then
  [ ! -e "$state/data" ] || { echo "cluster.sh: $state/data is there but holds no database; give --keep a folder of its own" >&2; exit 1; }
  password="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
  (umask 077 && mkdir "$state/data")
  # The postgres user writes its socket and log here.
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$scratch" "$state/data"; fi
  as_postgres "$pgbin/initdb" -D "$state/data" -U "$admin" --auth-local=peer --auth-host=scram-sha-256 \
    -E UTF8 >"$scratch/initdb.log" 2>&1 || { cat "$scratch/initdb.log" >&2; exit 1; }
  (umask 077 && printf '127.0.0.1:*:pravolo:pravolo:%s\n' "$password" > "$pgpass")
  fresh=1
else
  [ -s "$pgpass" ] || { echo "cluster.sh: $state holds a database but not its password file $pgpass" >&2; exit 1; }
  password="$(cut -d: -f5- "$pgpass" | head -n 1)"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$scratch"; fi
fi
chmod 600 "$pgpass"
pg_port="$(free_port)"
# PostgreSQL's own synchronous_commit=on: a commit is on disk before the instance answers, so what
# a student was answered outlives a crash of PostgreSQL or of the machine (the instances refuse
# synchronous_commit=off, which forgets the last moments' commits on either, unless told so).
as_postgres "$pgbin/pg_ctl" start -D "$state/data" -w -l "$scratch/postgresql.log" \
  -o "-p $pg_port -k $scratch -c listen_addresses=127.0.0.1 -c max_connections=200$commit_settings" >/dev/null \
  || { cat "$scratch/postgresql.log" >&2; exit 1; }
if [ -n "$fresh" ]; then
  # On standard input, so that the password is never on a command line.
  printf "CREATE ROLE pravolo LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD '%s';\nCREATE DATABASE pravolo OWNER pravolo;\n" \
    "$password" | as_postgres "$pgbin/psql" -h "$scratch" -p "$pg_port" -U "$admin" -d postgres -q -v ON_ERROR_STOP=1 >/dev/null
fi
database="postgresql://pravolo@127.0.0.1:$pg_port/pravolo"

[ "$front_port" = 0 ] && front_port="$(free_port)"
scheme=http
[ -n "$cert" ] && scheme=https
front="$scheme://127.0.0.1:$front_port"

# The instances, on loopback behind HAProxy, started at once: on an empty database one of them
# prepares it, the others wait for it.
ports=()
for i in $(seq 1 "$instances"); do
  port="$(free_port)"
  ports+=("$port")
  PGPASSWORD="$password" "$server" --port "$port" --db "$database" --trusted-proxy 127.0.0.1 \
    --public-url "$front" "${unsafe[@]}" "${extra[@]}" >"$scratch/instance$i.log" 2>&1 &
  echo $! > "$scratch/instance$i.pid"
done
for i in $(seq 1 "$instances"); do
  for _ in $(seq 1 200); do
    grep -q "listening on" "$scratch/instance$i.log" 2>/dev/null && break
    kill -0 "$(cat "$scratch/instance$i.pid")" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on" "$scratch/instance$i.log" || { cat "$scratch/instance$i.log" >&2; exit 1; }
done

# HAProxy: the shipped configuration, its instances' lines made for this count.
config="$scratch/haproxy.cfg"
sed '/^    server instance/d' "$root/packaging/haproxy/pravolo.cfg" > "$config"
for i in $(seq 1 "$instances"); do
  echo "    server instance$i 127.0.0.1:${ports[$((i - 1))]}" >> "$config"
done
frontend="$root/packaging/haproxy/pravolo-http.cfg"
if [ -n "$cert" ]; then
  frontend="$root/packaging/haproxy/pravolo-https.cfg"
  cat "$cert" "$key" > "$scratch/tls.pem"
  chmod 600 "$scratch/tls.pem"
  export PRAVOLO_TLS_PEM="$scratch/tls.pem"
fi
export PRAVOLO_BIND="127.0.0.1:$front_port"
haproxy -db -f "$config" -f "$frontend" >"$scratch/haproxy.log" 2>&1 &
echo $! > "$scratch/haproxy.pid"
for _ in $(seq 1 100); do
  reached="$(python3 - "$front_port" <<'EOF' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
print("up")
EOF
)"
  [ "$reached" = up ] && break
  kill -0 "$(cat "$scratch/haproxy.pid")" 2>/dev/null || { cat "$scratch/haproxy.log" >&2; exit 1; }
  sleep 0.1
done

echo "pravolo cluster at $front"
echo "database $database (scratch folder $scratch)"
echo "password file $pgpass (mode 0600): PGPASSFILE=$pgpass pravolo-server bank import FILE --db $database"
if [ -n "$trial" ]; then
  echo "client settings for it (~/.config/Pravolo/Pravolo.conf):"
  echo "  [service]"
  echo "  url=$front"
  echo "  ca=$ca"
fi
for i in $(seq 1 "$instances"); do
  echo "instance $i at http://127.0.0.1:${ports[$((i - 1))]} (pid $(cat "$scratch/instance$i.pid"))"
done
wait "$(cat "$scratch/haproxy.pid")" || true
