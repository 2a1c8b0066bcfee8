#!/usr/bin/env bash
# A private nginx for tests and benchmarks: writes WORK/nginx.conf around SITE
# (a file of upstream and server blocks, included in the http block; its listen
# lines name the loopback ports), checks it with nginx -t, then becomes nginx
# in the foreground (exec: the caller's pid is nginx's, stopped with SIGTERM).
# The pid file, the error log (WORK/nginx-error.log) and the temporary files
# stay in WORK, which nginx's workers (nobody, under root) must be able to read.
# Usage: private-nginx.sh WORK SITE [WORKERS]
#   WORKERS  worker processes (default 1), or "single": one process without a
#            master, which a SIGKILL of this pid leaves no worker of behind
# Exits 2 when nginx -t rejects the configuration.
set -euo pipefail
work=$1
site=$2
workers=${3:-1}
PATH="$PATH:/usr/sbin:/usr/local/sbin"

master=on
if [ "$workers" = single ]; then
  master=off
  workers=1
fi
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process $master;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  include $site;
}
CONF
options=(-p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf")
nginx -t -q "${options[@]}" || { echo "private-nginx: nginx -t rejects $work/nginx.conf" >&2; exit 2; }
exec nginx "${options[@]}"
