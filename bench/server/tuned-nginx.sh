# The nginx the service is compared with, for the benchmark scripts to source:
# a free port and the tuned site serving static files of the answers' size.

# Prints a free loopback port. The kernel can't be asked from bash (no bind to
# port 0), so ports are tried until one does not answer.
nginx_free_port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$candidate") 2> /dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# Prints the tuning and the site on PORT serving ROOT; tests/support/private-nginx.sh
# writes the rest.
tuned_nginx_site() {
  local port=$1 root=$2
  cat << CONF
  default_type text/plain;
  # A tiny file is served fastest from a cached descriptor with a plain read:
  # sendfile costs more than it saves below a page or so.
  sendfile off;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  tcp_nodelay on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $root;
    add_header Cache-Control no-store;
  }
CONF
}
