# Sourced by the packaging scripts: builds of one commit give the same bytes,
# so every time stamp they write is the commit's (SOURCE_DATE_EPOCH when it is
# set; outside a git checkout, the changelog's).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/packaging/changelog"
  )
fi
export SOURCE_DATE_EPOCH
