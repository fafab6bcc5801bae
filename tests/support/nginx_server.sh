# An nginx of the shell tests and the benchmarks on loopback, sourced after tmux_session.sh (or
# after the script has made $work and a cleanup function for the end): start_nginx takes the
# test's own lines of the http block (log format, types, the server's locations...) on standard
# input and serves $www on a free port of 127.0.0.1 as $base, logging into $work/access.log and
# $work/error.log; it returns once $base/index.html answers. The server stops with the script.
nginx_pid=
stop_nginx() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  nginx_pid=
}
trap 'stop_nginx; cleanup' EXIT
# start_nginx LOCATIONS: the http block's own lines on standard input; LOCATIONS go into the server.
start_nginx() {
  local locations=$1 http_lines
  http_lines=$(cat)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx.conf" <<EOF
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
$http_lines
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$port;
    root $www;
$locations
  }
}
EOF
  nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 &
  nginx_pid=$!
  base="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    python3 -c "import urllib.request; urllib.request.urlopen('$base/index.html')" 2>/dev/null && break
    sleep 0.05
  done
}
