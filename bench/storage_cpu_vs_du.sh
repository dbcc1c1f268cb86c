#!/usr/bin/env bash
# The storage walk of one known folder beside `du -s` and gdu on the same warm tree of 200,000
# sparse files (2,000 folders of 100, all in Documents, as the one-folder benchmark builds it):
# processor time (user + system) against du's, wall time against gdu's (du's when gdu is not
# installed). Each build given is timed in every round, in turn with the tools, so that builds
# compare on the same tree and the same moments. Not a test: it prints a line per run and the
# min/median ratios and never fails on the figures. Local only.
#
#   bench/storage_cpu_vs_du.sh path/to/veltra_bench [another/veltra_bench ...]
#
# ROUNDS (default 7) sets the rounds, THREADS (default 8) the walk's workers. Use Release builds.
set -euo pipefail
(( $# > 0 )) || { echo "usage: $0 path/to/veltra_bench [another/veltra_bench ...]" >&2; exit 2; }
rounds=${ROUNDS:-7}
threads=${THREADS:-8}
for exe in "$@"; do [ -x "$exe" ] || { echo "$exe is not an executable" >&2; exit 2; }; done
wall_tool=du
command -v gdu >/dev/null && wall_tool=gdu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docs=$work/C/Users/bench/Documents

# Sizes of 0-63 times 64 KiB, the same on every run; one truncate per size.
awk -v docs="$docs" -v lists="$work" 'BEGIN {
  srand(42)
  for (d = 0; d < 2000; ++d) {
    dir = sprintf("%s/a%d/b%d/c%d", docs, d % 7, d % 13, d)
    print dir > (lists "/dirs")
    for (f = 0; f < 100; ++f)
      print dir sprintf("/file%03d.dat", f) > (lists "/size" int(rand() * 64))
  }
}'
xargs -d '\n' mkdir -p <"$work/dirs"
for list in "$work"/size*; do
  xargs -d '\n' truncate -s $(( ${list##*/size} * 65536 )) <"$list"
done
rm -f "$work"/dirs "$work"/size*
du -s "$docs" >/dev/null  # warm

TIMEFORMAT='%R %U %S'
# "wall cpu" in ms of a tool, the average over 5 runs as the walk's is over its iterations.
tool_ms() {
  local t
  t=$( { time "$@" >/dev/null; } 2>&1 )
  for _ in 2 3 4 5; do t+=$'\n'$( { time "$@" >/dev/null; } 2>&1 ); done
  awk '{ wall += $1; cpu += $2 + $3 } END { printf "%.0f %.0f\n", wall * 1000 / NR, cpu * 1000 / NR }' <<<"$t"
}
# "wall cpu" in ms of one walk, the average over the benchmark's iterations.
walk_ms() {
  VELTRA_BENCH_STORAGE_DRIVE=$work/C "$1" --benchmark_filter="^BM_AnalyzeOneFolder/threads:$threads/" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_AnalyzeOneFolder/ { printf "%.0f %.0f\n", $3, $4 }'
}

echo "tree: 200,000 files; $threads workers; wall against $wall_tool"
for round in $(seq "$rounds"); do
  read -r du_wall du_cpu < <(tool_ms du -s "$docs")
  if [ "$wall_tool" = gdu ]; then
    read -r ref_wall _ < <(tool_ms gdu -n -p -s "$docs")
  else
    ref_wall=$du_wall
  fi
  for i in $(seq $#); do
    exe=${!i}
    read -r wall cpu < <(walk_ms "$exe")
    [ -n "${cpu:-}" ] || { echo "$exe gave no figure" >&2; exit 1; }
    awk -v r="$round" -v exe="$exe" -v cpu="$cpu" -v du="$du_cpu" -v wall="$wall" -v tool="$wall_tool" \
      -v ref="$ref_wall" 'BEGIN {
        printf "round %d  %s: cpu %d ms (du %d ms) %.2fx   wall %d ms (%s %d ms) %.2fx\n",
          r, exe, cpu, du, cpu / du, wall, tool, ref, wall / ref
      }'
    awk -v cpu="$cpu" -v du="$du_cpu" -v wall="$wall" -v ref="$ref_wall" \
      'BEGIN { printf "%.4f %.4f\n", cpu / du, wall / ref }' >>"$work/results$i"
  done
done
# min and median of column $2 of a results file
stats() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "min %.2f median %.2f", v[1], v[int((NR + 1) / 2)] }'; }
for i in $(seq $#); do
  echo "${!i}: cpu/du $(stats "$work/results$i" 1); wall/$wall_tool $(stats "$work/results$i" 2) ($rounds runs)"
done
