#!/usr/bin/env bash
# Builds Ombrix (scripts/build.sh, in $OMBRIX_BUILD_DIR or build/) and prints one
# table: each figure beside its reference measured in the same run, and the goal.
# Benchmarks report, they do not judge: a missed goal is printed, never a failure.
# Exits non-zero only when a figure could not be measured at all.
#
# BENCH_RUNS: start-ups per program (default 5, plus one uncounted warm-up).
# BENCH_IDLE_RUNS: 10 s idle runs per program (default 3).
# BENCH_SEED: the seed pressbench draws its 50 clicks with (default: a new one, printed).
set -uo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C                  # "." as the decimal point, $EPOCHREALTIME too
export QT_QPA_PLATFORM=offscreen # no display needed; the same for every program here

runs=${BENCH_RUNS:-5}
idle_runs=${BENCH_IDLE_RUNS:-3}
idle_seconds=10

scripts/build.sh >&2 || { echo "bench: the build failed" >&2; exit 1; }
bin=${OMBRIX_BUILD_DIR:-build}/bin

tmp=$(mktemp -d)
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }
    rm -rf "$tmp"
}
trap cleanup EXIT
log=$tmp/stderr # what the programs say on the way; shown if something is missing

# The value a bench program printed as "figure KEY VALUE" in FILE.
figure() { awk -v k="$1" '$1 == "figure" && $2 == k { v = $3 } END { if (v != "") print v }' "$2"; }
# The median of the numbers on stdin (the lower middle for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
calc() { awk "BEGIN { printf \"%.${2:-1}f\", $1 }"; }
dashes() { printf "%${1}s" ""; }
holds() { awk "BEGIN { exit !($1) }"; }
signed() { awk "BEGIN { v = $1; printf (v < 10 && v > -10 ? \"%+.2f\" : \"%+.1f\"), v }"; }
# Two decimals below 10, one above: enough for every figure here. Whole numbers
# and words stay as they are.
num() { [[ $1 =~ ^-?[0-9]+\.[0-9]+$ ]] || { echo "$1"; return; }
     awk "BEGIN { v = $1; printf (v < 10 && v > -10 ? \"%.2f\" : \"%.1f\"), v }"; }

# Starts PROGRAM (no arguments: exactly as a person would) and watches its
# standard error from outside for the render loop's first "Frame rendered" line,
# which Qt logs once the frame has been handed over; prints the time from exec to
# that line (ms), then, once the program has run 2 s, its peak resident memory
# (KiB, the kernel's VmHWM), and ends it.
outside() {
    local fifo=$tmp/frames pid t0 t1 line rd
    rm -f "$fifo" && mkfifo "$fifo"
    (
        export QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true"
        exec 2>"$fifo" >/dev/null
        echo "launched $EPOCHREALTIME" >&2
        exec "$bin/$1"
    ) &
    pid=$!
    exec {rd}<"$fifo"
    read -r -u "$rd" _ t0
    while IFS= read -r -u "$rd" line; do
        [[ $line == *"Frame rendered"* ]] && { t1=$EPOCHREALTIME; break; }
    done
    cat <&"$rd" >/dev/null & # keeps the program's stderr from filling up
    sleep "$(calc "2 - ($EPOCHREALTIME - $t0)" 3)" 2>/dev/null
    [ -n "${t1:-}" ] && echo "figure outside_ms $(calc "($t1 - $t0) * 1000")"
    echo "figure rss_kib $(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exec {rd}<&-
}

# Runs PROGRAM --launched-at NOW, with NOW taken by the shell that then becomes it.
harness() { ( exec "$bin/$1" --launched-at "$EPOCHREALTIME" ) 2>>"$log"; }

echo "bench: start-up and memory, $runs runs each (after a warm-up)" >&2
for i in $(seq 0 "$runs"); do
    # Alternated, so that anything else the machine does weighs on both alike.
    for who in ombrix floor; do
        harness_of=$([ $who = ombrix ] && echo startupbench || echo floor)
        outside $who >"$tmp/out" 2>>"$log"
        [ "$i" -gt 0 ] && {
            figure outside_ms "$tmp/out" >>"$tmp/start_out.$who"
            figure rss_kib "$tmp/out" >>"$tmp/rss.$who"
        }
        harness "$harness_of" >"$tmp/out"
        [ "$i" -gt 0 ] && {
            figure startup_ms "$tmp/out" >>"$tmp/start.$who"
            figure startup_rss_kib "$tmp/out" >>"$tmp/rss_first.$who"
        }
    done
done

echo "bench: idle, $idle_runs runs of ${idle_seconds} s each" >&2
# The lock in a process of its own: its polling thread is no cost of Ombrix's.
"$bin/locksim" >"$tmp/locksim" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -s "$tmp/locksim" ] && break; sleep 0.1; done
port=$(head -n1 "$tmp/locksim")
for _ in $(seq "$idle_runs"); do
    [ -n "$port" ] && "$bin/idlebench" "$port" "$idle_seconds" >"$tmp/out" 2>>"$log" &&
        figure idle_cpu_ms "$tmp/out" >>"$tmp/idle.ombrix"
    "$bin/floor" --idle "$idle_seconds" >"$tmp/out" 2>>"$log" &&
        figure idle_cpu_ms "$tmp/out" >>"$tmp/idle.floor"
done

echo "bench: queries, clock settings, UI stalls" >&2
"$bin/querybench" 9 >"$tmp/query" 2>>"$log"
"$bin/clockbench" >"$tmp/clock" 2>>"$log"
"$bin/stallbench" 3 >"$tmp/stall" 2>>"$log"

# Each scenario in a process of its own, each ended by its own deadline.
seed=${BENCH_SEED:-$((RANDOM * 32768 + RANDOM))}
echo "bench: presses against sleeping, answering and dripping locks (seed $seed)" >&2
"$bin/pressbench" asleep >"$tmp/press" 2>>"$log"
"$bin/pressbench" clicks "$seed" >>"$tmp/press" 2>>"$log"
"$bin/pressbench" drip >>"$tmp/press" 2>>"$log"

med() { [ -s "$tmp/$1" ] && median <"$tmp/$1"; }
kib_to_mib() { [ -n "$1" ] && calc "$1 / 1024"; }

# One table row: LABEL VALUE REF REF_NOTE HOW LIMIT GOAL. An empty VALUE (or REF,
# where it counts) was not measured. HOW: "ratio" compares VALUE/REF with LIMIT;
# "plus" shows VALUE-REF and compares it with LIMIT; "max" compares VALUE with
# LIMIT; "maxdiff" does too, and shows VALUE-REF.
missing=0
line() { printf '| %-60s | %8s | %-24s | %7s | %-17s | %-12s |\n' "$@"; }
row() {
    local label=$1 value=$2 ref=$3 note=$4 how=$5 limit=$6 goal=$7 compared=- met test
    if [ -z "$value" ] || { [ "$how" != max ] && [ -z "$ref" ]; }; then
        value=${value:-n/a} ref=${ref:-n/a}
        missing=1
        met="not measured"
    elif [[ $value == \>* ]]; then
        met=no # cut off at its deadline: longer than that
    else
        case $how in
        ratio) compared="$(calc "$value / $ref" 2)x"; test="$value <= $ref * $limit" ;;
        plus) compared=$(signed "$value - $ref"); test="$value - $ref <= $limit" ;;
        max) test="$value <= $limit" ;;
        maxdiff) compared=$(signed "$value - $ref"); test="$value <= $limit" ;;
        esac
        met=$(holds "$test" && echo yes || echo no)
    fi
    line "$label" "$(num "$value")" "$(num "$ref")${note:+ $note}" "$compared" "$goal" "$met"
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
qt=$(pkg-config --modversion Qt6Core 2>/dev/null || echo unknown)
echo
echo "Ombrix benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'); QT_QPA_PLATFORM=offscreen, software renderer"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r), Qt $qt, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of $runs runs (1), $idle_runs runs (2), 9 runs (3), 20 settings (4); longest of 3 settings (5); one run each (6)"
echo
line figure Ombrix "reference (same run)" "vs ref" goal met
line "$(dashes 60)" "$(dashes 8)" "$(dashes 24)" "$(dashes 7)" "$(dashes 17)" "$(dashes 12)" | tr ' ' -
row "1 start-up to first frame (ms): the program, outside (a)" "$(med start_out.ombrix)" "$(med start_out.floor)" floor ratio 1.2 "<= 1.2x floor"
row "1 start-up to first frame (ms): harness (b)" "$(med start.ombrix)" "$(med start.floor)" floor ratio 1.2 "<= 1.2x floor"
row "1 peak memory (MiB): the program, VmHWM after 2 s" "$(kib_to_mib "$(med rss.ombrix)")" "$(kib_to_mib "$(med rss.floor)")" floor ratio 1.2 "<= 1.2x floor"
row "1 peak memory (MiB): harness, getrusage at first frame" "$(kib_to_mib "$(med rss_first.ombrix)")" "$(kib_to_mib "$(med rss_first.floor)")" floor ratio 1.2 "<= 1.2x floor"
row "2 idle CPU, user+sys over ${idle_seconds} s, port open (ms)" "$(med idle.ombrix)" "$(med idle.floor)" floor maxdiff 10 "< 10 ms"
for d in 0 20 200; do
    row "3 checkTime, 2 exchanges, lock answers in $d ms (ms)" "$(figure query_${d}_ms "$tmp/query")" "$((2 * d))" "(2*d)" plus 10 "<= 2*d + 10 ms"
done
# A clock setting's reference is the computer's own clock: 0 ms off.
row "4 lock ahead of computer as Time= arrived, abs, median (ms)" "$(figure clock_offset_median_ms "$tmp/clock")" 0 "(computer)" max 2 "<= 2 ms"
row "4 lock ahead of computer as Time= arrived, abs, p95 (ms)" "$(figure clock_offset_p95_ms "$tmp/clock")" 0 "(computer)" max 10 "<= 10 ms"
row "4 one setting, press to result, p95 (ms)" "$(figure clock_setting_p95_ms "$tmp/clock")" 1000 "(next second)" max 1100 "no 1 s time-out"
row "5 UI thread's longest stall, clock worker, silent lock (ms)" "$(figure stall_worker_ms "$tmp/stall")" "$(figure stall_floor_ms "$tmp/stall")" "(no worker)" maxdiff 50 "< 50 ms"
floor=$(figure stall_floor_ms "$tmp/stall")
row "6 UI stall: QVA5, QVA186, Visa tid 100 ms apart, asleep (ms)" "$(figure press_asleep_ms "$tmp/press")" "$floor" "(no worker)" maxdiff 500 "< 500 ms"
row "6 UI stall: 50 quick clicks, lock answers (ms)" "$(figure press_clicks_ms "$tmp/press")" "$floor" "(no worker)" maxdiff 500 "< 500 ms"
row "6 UI stall: Visa tid, lock drips a byte every 0.9 s (ms)" "$(figure press_drip_ms "$tmp/press")" "$floor" "(no worker)" maxdiff 500 "< 500 ms"
echo
echo "(a) bin/ombrix and bin/floor as they are, no arguments; time from exec to the first"
echo "    'Frame rendered' line of Qt's render-loop log (QT_LOGGING_RULES) on their stderr."
echo "(b) bin/startupbench does what app/main.cpp does, bin/floor --launched-at the same for"
echo "    floor.qml; time from exec to the window's first frameSwapped, and its ru_maxrss then."
echo "clock settings the simulated lock received: $(calc "$(figure clock_settings "$tmp/clock") + 0" 0)"
echo "(6) bin/pressbench: the window's buttons clicked at set times; the 50 clicks drawn with seed $seed"
echo "    (BENCH_SEED=$seed to repeat); \">MS\": still stalled when its deadline ended the run."

if [ "$missing" -ne 0 ]; then
    echo "bench: some figures could not be measured; what the programs said:" >&2
    cat "$log" >&2
    exit 1
fi
