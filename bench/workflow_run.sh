#!/usr/bin/env bash
# Workflow benchmarks of the vellumine batch mode:
#  1. own work: a batch run on a 24-megapixel 16-bit RGB TIFF whose Argyll
#     tools are stand-ins copying a precomputed gamut and devicelink, so only
#     the staging copy and the conversion are timed, against the same work
#     done by tiffcp (the copy) plus tificc -l (the conversion): on all the
#     machine's cores (goal <= 0.5 with 8 or more), and on two (taskset -c 2,3
#     for every program, VELLUMINE_THREADS=2; goal <= 1.0). The machine may
#     be shared: each figure is the best of $RUNS, ours and the peers' runs
#     taken in turn, and the load is shown; repeat when it is high;
#  2. memory: peak RssAnon of a batch run on 2000 x 40000 against 2000 x 4000;
#     goal within 1.2 times or 8 MiB;
#  3. durability: the time the batch run of 1 spends flushing its output and
#     the output's directory to disk (fsync, timed by strace), against that
#     run's wall time and, in 4, against a run with the real tools; expected
#     well under 1 % of a real run;
#  4. overhead: with the real tiffgamut and collink (default settings) on the
#     same image, vellumine's wall time against the time of the two tool runs;
#     goal under 5 %.
#
#   bench/workflow_run.sh          (RUNS=5 best of for 1; BUILD_DIR, TMPDIR honoured;
#                                   SKIP_OVERHEAD=1 leaves out 4, which takes minutes)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools tificc tiffcp tiffgamut collink strace
enter_batch_workdir vlwfbench bench_workflow_bench

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

standin_tools "$icc/srgb.icc"

# 1. Own work.
"$helper" make "$width" "$height" in.tif "$icc/srgb.icc"
# own_work LABEL GOAL PREFIX...: every program run under PREFIX, taken in turn
# so that a change of load hits ours and the peers alike.
own_work() {
  local label=$1 goal=$2 i t_ours="" t_copy="" t_conv="" t_peers
  shift 2
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  keep_best() { if [[ -z ${!1} ]] || awk -v a="$2" -v b="${!1}" 'BEGIN { exit !(a < b) }'; then printf -v "$1" %s "$2"; fi; }
  # Each program writes a new file: replacing the previous run's output
  # would charge its removal, which waits for that file's writeback, to
  # whoever runs next.
  for ((i = 0; i < ${RUNS:-5}; i++)); do
    rm -f in-targetted.tif tiffcp.tif tificc.tif
    keep_best t_ours "$(runs=1 best "$@" "$vellumine" "${fake[@]}" in.tif)"
    [[ -f in-targetted.tif ]] || { echo "vellumine made no output" >&2; exit 1; }
    keep_best t_copy "$(runs=1 best "$@" tiffcp in.tif tiffcp.tif)"
    keep_best t_conv "$(runs=1 best "$@" tificc -w16 -llink.icc in.tif tificc.tif)"
  done
  t_peers=$(sum "$t_copy" "$t_conv")
  printf '\n%-44s %8s\n' "Own work, ${width} x ${height} 16-bit RGB, $label" "seconds"
  printf '%-44s %8s\n' "vellumine batch (stand-in tools)" "$t_ours"
  printf '%-44s %8s\n' "tiffcp (copy)" "$t_copy"
  printf '%-44s %8s\n' "tificc -w16 -l (conversion)" "$t_conv"
  printf '%-44s %8s\n' "tiffcp + tificc" "$t_peers"
  echo "load (1 minute) $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
  echo "ratio vellumine / (tiffcp + tificc), $label: $(ratio "$t_ours" "$t_peers") ($goal)"
  # The durability figure is set against the run on all the cores.
  [[ -n ${t_all:-} ]] || t_all=$t_ours
  rm -f tiffcp.tif tificc.tif in-targetted.tif
}
cores=$(nproc)
if ((cores >= 8)); then many_goal="goal <= 0.5"; else many_goal="the goal of 0.5 is for 8 or more cores"; fi
own_work "$cores cores" "$many_goal" env
if ((cores >= 4)); then
  own_work "2 cores" "goal <= 1.0" env VELLUMINE_THREADS=2 taskset -c 2,3
else
  own_work "2 cores" "goal <= 1.0" env VELLUMINE_THREADS=2 taskset -c 0,1
fi

# 2. Memory: the program's own memory must not grow with the image height.
"$helper" make 2000 4000 short.tif "$icc/srgb.icc"
"$helper" make 2000 40000 tall.tif "$icc/srgb.icc"
peak() { "$helper" peak "$vellumine" "${fake[@]}" "$1" 2>/dev/null | awk '{ print $4 }'; }
p_short=$(peak short.tif)
p_tall=$(peak tall.tif)
printf '\nRssAnon peak of a batch run: 2000 x 4000 %d KiB, 2000 x 40000 %d KiB (x%s)\n' \
  "$p_short" "$p_tall" "$(ratio "$p_tall" "$p_short")"
memory_ok=1
if awk -v s="$p_short" -v t="$p_tall" 'BEGIN { exit !(t <= 1.2 * s || t - s <= 8192) }'; then
  echo "memory: ok (within 1.2 times or 8 MiB)"
else
  echo "memory: FAILED (more than 1.2 times and 8 MiB)"
  memory_ok=0
fi
rm -f short*.tif tall*.tif

# 3. Durability. strace stops the program only at the traced calls.
t_sync_total=0
for ((i = 0; i < runs; i++)); do
  strace -f -y --seccomp-bpf -T -e trace=fsync -o fsync.log "$vellumine" "${fake[@]}" in.tif >/dev/null 2>&1
  t_sync=$(awk -v dir="$work" '$0 ~ "fsync\\([0-9]+<" dir "(/\\.in-targetted\\.tif\\.[^>]*)?>\\)" {
             sub(/.*</, ""); sub(/>.*/, ""); s += $0 } END { printf "%.4f", s }' fsync.log)
  t_sync_total=$(awk -v a="$t_sync_total" -v b="$t_sync" 'BEGIN { printf "%.4f", a + b }')
done
t_sync=$(awk -v t="$t_sync_total" -v n="$runs" 'BEGIN { printf "%.4f", t / n }')
printf '\nfsync of the %s x %s output and its directory: %s s of a %s s batch run (%s %%, expected well under 1 %%)\n' \
  "$width" "$height" "$t_sync" "$t_all" "$(awk -v a="$t_sync" -v b="$t_all" 'BEGIN { printf "%.2f", 100 * a / b }')"
rm -f in-targetted.tif fsync.log

# 4. Overhead over the real tools, default settings. The tools' times vary
# with the machine's load by more than the overhead itself, so the tools are
# timed inside the very run: -t and -l name wrappers that note the time
# around the real tiffgamut and collink (the wrappers' own few milliseconds
# count as overhead).
if [[ -z ${SKIP_OVERHEAD:-} ]]; then
  for tool in tiffgamut collink; do
    cat > "timed_$tool" <<SH
#!/bin/sh
start=\$(date +%s.%N)
/usr/bin/$tool "\$@"
status=\$?
echo "\$start \$(date +%s.%N)" >> "$work/$tool.times"
exit \$status
SH
    chmod +x "timed_$tool"
  done
  start=$(now)
  "$vellumine" -t "$work/timed_tiffgamut" -l "$work/timed_collink" -o "$icc/default_cmyk.icc" \
    in.tif >/dev/null 2>&1
  t_vl=$(elapsed "$start" "$(now)")
  [[ -f in-targetted.tif ]] || { echo "vellumine with the real tools made no output" >&2; exit 1; }
  t_tg=$(awk '{ printf "%.3f", $2 - $1 }' tiffgamut.times)
  t_cl=$(awk '{ printf "%.3f", $2 - $1 }' collink.times)
  t_tools=$(sum "$t_tg" "$t_cl")
  printf '\n%-44s %8s\n' "Real tools, ${width} x ${height}, -qm -G" "seconds"
  printf '%-44s %8s\n' "vellumine batch" "$t_vl"
  printf '%-44s %8s\n' "  of which tiffgamut" "$t_tg"
  printf '%-44s %8s\n' "  of which collink" "$t_cl"
  echo "overhead: $(awk -v v="$t_vl" -v t="$t_tools" 'BEGIN { printf "%.1f", 100 * (v - t) / t }') % (goal under 5 %)"
  echo "fsync of the output (from 3) against this run: $(awk -v a="$t_sync" -v b="$t_vl" 'BEGIN { printf "%.2f", 100 * a / b }') %"
fi
[[ $memory_ok == 1 ]]
