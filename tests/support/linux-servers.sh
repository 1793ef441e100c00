#!/bin/sh
# For a Windows build's end-to-end test under Wine, which can start a Linux program but neither
# read its output nor wait for it nor stop it: the Linux build's pravolo-server is started here,
# beside the test, once plain and once over TLS, and their addresses are written one a line to
# DIR/addresses, where the test's ServerProcess reads them.
#   linux-servers.sh start DIR SERVER TLS-FOLDER
#   linux-servers.sh stop DIR
set -eu
command="$1" dir="$2"
case "$command" in
  start)
    server="$3" tls="$4"
    rm -rf "$dir"; mkdir -p "$dir"
    "$server" --port 0 --db "$dir/plain.db" >"$dir/plain.log" 2>&1 &
    echo $! >>"$dir/pids"
    "$server" --port 0 --db "$dir/tls.db" --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" \
        >"$dir/tls.log" 2>&1 &
    echo $! >>"$dir/pids"
    for log in plain tls; do
      i=0
      until grep -qo 'https\{0,1\}://127\.0\.0\.1:[0-9]*' "$dir/$log.log"; do
        i=$((i + 1))
        if [ "$i" -gt 200 ]; then echo "pravolo-server did not start:" >&2; cat "$dir/$log.log" >&2; exit 1; fi
        sleep 0.1
      done
      grep -o 'https\{0,1\}://127\.0\.0\.1:[0-9]*' "$dir/$log.log" | head -1 >>"$dir/addresses"
    done
    cat "$dir/addresses" ;;
  stop)
    [ -e "$dir/pids" ] && kill $(cat "$dir/pids") 2>/dev/null || true
    rm -f "$dir/pids" ;;
  *) echo "linux-servers.sh start|stop ..." >&2; exit 2 ;;
esac
