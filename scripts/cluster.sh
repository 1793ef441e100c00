#!/usr/bin/env bash
# Starts, for trying and for tests, the service as a region runs it, on this machine: PostgreSQL
# in a scratch folder, two pravolo-server instances on one database, and HAProxy in front; stops
# them all on exit (also when the caller is killed).
#
#   scripts/cluster.sh [--build DIR] [--port PORT] [--tls CERT KEY] [--instances N] [-- OPTIONS...]
#
#   --build DIR     where pravolo-server was built (default build/)
#   --port PORT     HAProxy's port on 127.0.0.1 (default 0: a free one)
#   --tls CERT KEY  HAProxy speaks HTTPS with this PEM certificate (chain after it) and key
#   --instances N   how many instances (default 2)
#   -- OPTIONS      passed on to every instance
#
# Prints "pravolo cluster at <address>" once every part is up, with the database's address and
# each instance's, then waits until it gets SIGINT or SIGTERM. The PostgreSQL role's password is
# made up for the run and handed to the instances in PGPASSWORD only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

build="$root/build"
front_port=0
cert="" key=""
instances=2
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --port) front_port="$2"; shift 2 ;;
    --tls) cert="$(realpath "$2")"; key="$(realpath "$3")"; shift 3 ;;
    --instances) instances="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "cluster.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
server="$build/server/pravolo-server"
[ -x "$server" ] || { echo "cluster.sh: no $server; build it first" >&2; exit 1; }
pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$pgbin/initdb" ] || { echo "cluster.sh: PostgreSQL is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "cluster.sh: HAProxy is not installed (scripts/install-deps.sh)" >&2; exit 1; }

scratch="$(mktemp -d /tmp/pravolo-cluster.XXXXXX)"
chmod 755 "$scratch"
# PostgreSQL refuses to run as root: as root, its programs run as the postgres user.
as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

cleanup() {
  trap - EXIT INT TERM
  for pidfile in "$scratch"/*.pid; do
    [ -e "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  if [ -e "$scratch/data/postmaster.pid" ]; then
    as_postgres "$pgbin/pg_ctl" stop -D "$scratch/data" -m fast -w >/dev/null 2>&1 || true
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
  cleanup
) >/dev/null 2>&1 &

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The database: a role with a password made up now, SCRAM over TCP.
password="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
mkdir "$scratch/data"
printf '%s\n' "$password" > "$scratch/password"
# The postgres user writes its socket and log here.
if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$scratch" "$scratch/data" "$scratch/password"; fi
as_postgres "$pgbin/initdb" -D "$scratch/data" -U pravolo --pwfile="$scratch/password" \
  --auth-host=scram-sha-256 --auth-local=trust -E UTF8 >"$scratch/initdb.log" 2>&1 \
  || { cat "$scratch/initdb.log" >&2; exit 1; }
rm -f "$scratch/password"
pg_port="$(free_port)"
# synchronous_commit=off: a commit does not wait for its flush to disk, as SQLite's WAL mode with
# synchronous=NORMAL; a crash of the machine may lose the last moments' transactions, whole.
as_postgres "$pgbin/pg_ctl" start -D "$scratch/data" -w -l "$scratch/postgresql.log" \
  -o "-p $pg_port -k $scratch -c listen_addresses=127.0.0.1 -c max_connections=200 -c synchronous_commit=off" >/dev/null \
  || { cat "$scratch/postgresql.log" >&2; exit 1; }
as_postgres "$pgbin/createdb" -h "$scratch" -p "$pg_port" -U pravolo pravolo
database="postgresql://pravolo@127.0.0.1:$pg_port/pravolo"

[ "$front_port" = 0 ] && front_port="$(free_port)"
scheme=http
[ -n "$cert" ] && scheme=https
front="$scheme://127.0.0.1:$front_port"

# The instances, on loopback behind HAProxy, started at once on the empty database: one of them
# prepares it, the others wait for it.
ports=()
for i in $(seq 1 "$instances"); do
  port="$(free_port)"
  ports+=("$port")
  PGPASSWORD="$password" "$server" --port "$port" --db "$database" --trusted-proxy 127.0.0.1 \
    --public-url "$front" "${extra[@]}" >"$scratch/instance$i.log" 2>&1 &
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
for i in $(seq 1 "$instances"); do
  echo "instance $i at http://127.0.0.1:${ports[$((i - 1))]} (pid $(cat "$scratch/instance$i.pid"))"
done
wait "$(cat "$scratch/haproxy.pid")" || true
