# Sourced by the bench scripts that start the headless executable. Needs $exe; sets $work (a
# temporary folder, removed on exit with the executable stopped) and $pid (the running one).

[ -x "$exe" ] || { echo "no executable at $exe (build it first, e.g. with scripts/run)" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the executable on the emulated machine $1, its output in $work/stdout and $work/stderr.
start_headless() {
  VELTRA_MACHINE=$1 VELTRA_HEADLESS=1 env -u VELTRA_PORT -u VELTRA_FAULT_POINT \
    "$exe" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
}

# Waits until it printed its address, looking every $1 seconds; gives up after $2 ms when given.
wait_for_address() {
  local every=$1 limit=${2:-} since
  since=$(date +%s%N)
  until grep -q "Veltra is running. Open " "$work/stdout" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "veltra ended before printing its address:" >&2
      cat "$work/stdout" "$work/stderr" >&2
      exit 1
    fi
    if [ -n "$limit" ] && (( ($(date +%s%N) - since) / 1000000 > limit )); then
      echo "no address within $(( limit / 1000 )) s" >&2
      exit 1
    fi
    sleep "$every"
  done
}
