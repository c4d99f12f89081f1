# Shared by the HTTP benchmarks: kamvoral and nginx side by side on loopback, and wrk rates.
# Source it after setting BIN (the kamvoral binary) and SECS (seconds per measurement).
WORK=$(mktemp -d)
KPID=""
NPID=""
trap '[[ -n $KPID ]] && kill $KPID 2>/dev/null; [[ -n $NPID ]] && kill $NPID 2>/dev/null; rm -rf "$WORK"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
KPORT=$(free_port)
NPORT=$(free_port)

# Starts kamvoral on KPORT with a fresh database, its log thrown away; arguments are passed on
# (-seed for the sample fleet).
start_kamvoral() {
  OPEN_BROWSER=false "$BIN" -port "$KPORT" -db "$WORK/bench.db" "$@" >/dev/null 2>"$WORK/kamvoral.err" &
  KPID=$!
}

# Starts nginx with worker_processes auto on NPORT; $1 is the body of its server block.
start_nginx() {
  cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK; proxy_temp_path $WORK; fastcgi_temp_path $WORK;
  uwsgi_temp_path $WORK; scgi_temp_path $WORK;
  types { text/css css; text/html html; }
  server {
    listen 127.0.0.1:$NPORT;
    $1
  }
}
CONF
  nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
  NPID=$!
}

# Waits until both answer the given path.
wait_for() {
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$KPORT$1" >/dev/null && curl -sf "http://127.0.0.1:$NPORT$1" >/dev/null && return 0
    sleep 0.1
  done
  echo "bench: servers did not answer $1" >&2
  return 1
}

# Requests per second of wrk with 4 threads and 64 connections; extra arguments go to wrk.
rate() { wrk -t4 -c64 -d"${SECS}s" "$@" | awk '/Requests\/sec/ {print $2}'; }

# Prints "name path: N req/s" for both and their ratio with its goal; $1 label, $2 kamvoral
# rate, $3 nginx rate, $4 the least ratio that meets the goal. A missed goal sets MISSED=1.
MISSED=0
report() {
  echo "kamvoral $1: $2 req/s"
  echo "nginx    $1: $3 req/s"
  if awk -v k="$2" -v n="$3" -v l="$1" -v g="$4" 'BEGIN {
        r = n > 0 ? k / n : 0
        printf "ratio kamvoral/nginx %s: %.2f (goal: at least %.2f) %s\n", l, r, g, ((r >= g) ? "ok" : "MISSED")
        exit ((r >= g) ? 0 : 1) }'; then
    :
  else
    MISSED=1
  fi
}
