#!/usr/bin/env bash
# Startup benchmark of the desktop program, against a bare Qt Widgets window measured in the same run.
#
#   bench/startup/run-startup-bench.sh [build-dir] [runs-per-case]
#   VELARIN_COMPARE=/path/to/another/velarin bench/startup/run-startup-bench.sh …
#   VELARIN_BENCH_CASES="3-out 5-in" VELARIN_BENCH_IDLE=0 bench/startup/run-startup-bench.sh build 40
#
# A difference of a few milliseconds between two builds needs tens of runs to stand out of the
# machine's noise: VELARIN_BENCH_CASES picks the program's cases (both baselines always run) and
# VELARIN_BENCH_IDLE=0 leaves out the idle wait, and with it the memory figures, so such a run takes
# minutes.
#
# With VELARIN_COMPARE, every program case is also run with that build of the program (cases
# "compare-…"), interleaved with the rest: a before-and-after in one run.
# Cases: the baseline; the program with 1, 3 and 5 restored tabs, signed out and signed in (a
# made-up session token per tab in the Secret Service; the service's requests then fail). Each run
# of a case is a fresh private settings folder seeded with the tab catalogue, a private D-Bus
# session (so the user's keyring is never touched; signed in, a keyring daemon of its own) and a
# virtual X server shared by the whole run, which does not reset between its clients. Each run
# launches the program twice in that home: the first launch (empty caches: Qt's, the media library's
# plugin registry) and a later one. Measured from outside the programs:
#   - first window: from launch until a top-level window with the program's title is mapped, as
#     seen by a watch (velarin_bench_startup_watch) that the display tells of each window mapped.
#     Nothing else runs meanwhile: a poll that starts xdotool in a loop competes with the launch
#     for the display and for the kernel's paging, and slows both programs (the baseline's window
#     by some 30 ms, ours by more);
#   - processor time to the first window: the process's user and system time at that moment (all
#     its threads; 10 ms steps), which a loaded machine's waits do not inflate;
#   - page faults to the first window: the pages the process (all its threads) had touched for the
#     first time by then, each a trap into the kernel, which a virtual machine makes costly (tens of
#     microseconds each on some); like processor time, a load does not change it;
#   - idle memory: VmRSS of the process 10 s after that moment (later launches only).
# Prints the median of each case and checks the goals: first window at most 1.5 x the baseline's
# (first launches against the baseline's first, later against later), idle memory with 3 tabs at
# most the baseline's + 40 MiB. The case "baseline-text", the same window showing one line of text,
# is measured for comparison only: a program's first text loads the fonts, which the empty
# baseline never does.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
idle_seconds="${VELARIN_BENCH_IDLE:-10}"

# --- one launch: "<ms> <KiB> <cpu ms> <faults>" appended to the result file (KiB 0 when `idle` is 0)
launch() {
  local program="$1" title="$2" idle="$3" result="$4"
  local started shown pid watcher seen rss=0 cpu faults status arguments=()
  [ -z "${BASELINE_TEXT:-}" ] || arguments=(--text)
  seen="$(mktemp)"
  "$watch" "$title" >"$seen" &
  watcher=$!
  until [ -s "$seen" ]; do
    kill -0 "$watcher" 2>/dev/null || { echo "the window watch did not start" >&2; exit 1; }
    sleep 0.01
  done
  started=$(date +%s%N)
  "$program" "${arguments[@]}" >/dev/null 2>&1 &
  pid=$!
  # Until the watch has seen the window (or given up after 30 s), or the program has ended. Between
  # looks, a read that times out on a pipe nobody writes: no process is started meanwhile.
  while kill -0 "$watcher" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
    read -r -t 0.005 -u "$never" _ || true
  done
  shown=$(sed -n 2p "$seen")
  rm -f "$seen"
  if [ -z "$shown" ] || ! kill -0 "$pid" 2>/dev/null; then
    kill "$pid" "$watcher" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    echo "$program showed no window (exit status $status)" >&2
    exit 1
  fi
  # utime and stime, fields 14 and 15, in clock ticks; minflt, field 10: pages the process touched
  # for the first time (fields counted after the parenthesised name).
  read -r cpu faults < <(sed 's/.*) //' "/proc/$pid/stat" |
    awk -v hz="$(getconf CLK_TCK)" '{print int(($12 + $13) * 1000 / hz), $8}')
  if [ "$idle" -gt 0 ]; then
    sleep "$idle"
    if ! rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null); then
      status=0
      wait "$pid" 2>/dev/null || status=$?
      echo "$program ended while idle (exit status $status)" >&2
      exit 1
    fi
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # Let the window go before the next launch looks for one of the same title.
  while xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; do sleep 0.05; done
  echo "$(( (shown - started) / 1000000 )) $rss $cpu $faults" >>"$result"
}

# --- one run of a case, inside its own D-Bus session and private folders (set up by the caller) --
if [ "${1:-}" = "--measure" ]; then
  program="$2" title="$3" tabs="$4" signed="$5" seed="$6" result="$7" watch="$8"
  mkfifo "$HOME/never"
  exec {never}<>"$HOME/never"
  if [ "$signed" = 1 ]; then
    # A login keyring of this home's own, made and unlocked without a prompt.
    printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  fi
  if [ "$tabs" -gt 0 ]; then
    if [ "$signed" = 1 ]; then "$seed" --signed-in "$tabs"; else "$seed" "$tabs"; fi
  fi
  launch "$program" "$title" 0 "$result"
  launch "$program" "$title" "$idle_seconds" "$result"
  exit 0
fi

# One case, one run: a fresh home, the private bus started inside it so that whatever the bus
# starts (the keyring daemon) lives there too.
measure() {
  local program="$1" title="$2" tabs="$3" signed="$4" result="$5"
  local home status=0
  home="$(mktemp -d)"
  mkdir -p -m 700 "$home/config" "$home/data" "$home/runtime" "$home/cache"
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
           XDG_RUNTIME_DIR="$home/runtime" XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=xcb LANG=C.UTF-8
    dbus-run-session -- "$0" --measure "$program" "$title" "$tabs" "$signed" "$seed" "$result" "$watch" \
      >/dev/null 2>"$home/errors" ||
      { grep -v -e '^dbus-daemon' -e 'keyring' -e '^discover_other_daemon' "$home/errors" >&2; exit 1; }
  ) || status=$?
  rm -rf "$home"
  return $status
}

build="${1:-$root/build}"
runs="${2:-5}"
velarin="$build/src/app/velarin"
baseline="$build/bench/startup/velarin_bench_startup_baseline"
seed="$build/bench/startup/velarin_bench_startup_seed"
watch="$build/bench/startup/velarin_bench_startup_watch"

# --- the whole run, inside one virtual X server --------------------------------------------------
if [ "${1:-}" != "--inner" ]; then
  cmake --build "$build" --target velarin velarin_bench_startup_baseline velarin_bench_startup_seed \
    velarin_bench_startup_watch
  need=()
  command -v xvfb-run >/dev/null || need+=(xvfb xauth)
  command -v xdotool >/dev/null || need+=(xdotool)
  command -v dbus-run-session >/dev/null || need+=(dbus)
  command -v gnome-keyring-daemon >/dev/null || need+=(gnome-keyring)
  if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need[@]}"
  fi
  # -noreset: by default the virtual server starts itself afresh each time its last client leaves,
  # which here is between every two launches and between the window polls, and a launch that
  # connects meanwhile waits for it before it is answered. A desktop's display never does that.
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" --inner "$build" "$runs"
fi
build="$2"
runs="$3"
velarin="$build/src/app/velarin"
baseline="$build/bench/startup/velarin_bench_startup_baseline"
seed="$build/bench/startup/velarin_bench_startup_seed"
watch="$build/bench/startup/velarin_bench_startup_watch"

declare -A times cpus faults memory
cases=(baseline baseline-text)
for program_case in ${VELARIN_BENCH_CASES:-1-out 1-in 3-out 3-in 5-out 5-in}; do
  case "$program_case" in
    [0-9]-out | [0-9]-in) ;;
    *) echo "unknown case $program_case (expected tabs-out or tabs-in, as 3-out)" >&2; exit 2 ;;
  esac
  cases+=("velarin-$program_case")
  [ -z "${VELARIN_COMPARE:-}" ] || cases+=("compare-$program_case")
done
for ((run = 1; run <= runs; run++)); do
  # Interleaved, so a slow moment of the machine hits every case alike.
  for name in "${cases[@]}"; do
    # BASELINE_TEXT reaches the launch through the environment, which the private bus passes on.
    text=""
    case "$name" in
      baseline) args=("$baseline" "Velarin baseline" 0 0) ;;
      baseline-text) args=("$baseline" "Velarin baseline" 0 0); text=1 ;;
      velarin-*-out) tabs=${name#velarin-}; args=("$velarin" "Velarin" "${tabs%-out}" 0) ;;
      velarin-*-in) tabs=${name#velarin-}; args=("$velarin" "Velarin" "${tabs%-in}" 1) ;;
      compare-*-out) tabs=${name#compare-}; args=("$VELARIN_COMPARE" "Velarin" "${tabs%-out}" 0) ;;
      compare-*-in) tabs=${name#compare-}; args=("$VELARIN_COMPARE" "Velarin" "${tabs%-in}" 1) ;;
    esac
    result="$(mktemp)"
    BASELINE_TEXT="$text" measure "${args[@]}" "$result"
    { read -r first _ cpu_first faults_first; read -r later kib cpu_later faults_later; } <"$result"
    rm -f "$result"
    times[$name/first]+="$first "
    times[$name/later]+="$later "
    cpus[$name/first]+="$cpu_first "
    cpus[$name/later]+="$cpu_later "
    faults[$name/first]+="$faults_first "
    faults[$name/later]+="$faults_later "
    memory[$name]+="$kib "
    printf '%-16s run %d: first window %5d ms (cpu %4d ms, %5d faults) first launch, %5d ms (cpu %4d ms, %5d faults) later; idle RSS %6d KiB\n' \
      "$name" "$run" "$first" "$cpu_first" "$faults_first" "$later" "$cpu_later" "$faults_later" "$kib"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2))}'; }

echo
echo "load while it ran: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %18s %18s %14s %14s %13s %13s %16s\n' case "first launch (ms)" "later launch (ms)" "cpu first (ms)" \
  "cpu later (ms)" "faults first" "faults later" "idle RSS (MiB)"
for name in "${cases[@]}"; do
  f=$(echo "${times[$name/first]}" | median)
  l=$(echo "${times[$name/later]}" | median)
  cf=$(echo "${cpus[$name/first]}" | median)
  cl=$(echo "${cpus[$name/later]}" | median)
  pf=$(echo "${faults[$name/first]}" | median)
  pl=$(echo "${faults[$name/later]}" | median)
  m=$(echo "${memory[$name]}" | median)
  awk -v n="$name" -v f="$f" -v l="$l" -v cf="$cf" -v cl="$cl" -v pf="$pf" -v pl="$pl" -v m="$m" \
    'BEGIN {printf "%-16s %18d %18d %14d %14d %13d %13d %16.1f\n", n, f, l, cf, cl, pf, pl, m / 1024}'
done

# "-out": signed out; "-in": signed in.
status=0
for launch in first later; do
  base_t=$(echo "${times[baseline/$launch]}" | median)
  text_t=$(echo "${times[baseline-text/$launch]}" | median)
  for name in "${cases[@]:2}"; do
    t=$(echo "${times[$name/$launch]}" | median)
    awk -v n="$name" -v w="$launch" -v t="$t" -v b="$base_t" -v x="$text_t" 'BEGIN {
      r = t / b; printf "%s, %s launch: first window %.2f x baseline (goal <= 1.5) %s; %.2f x the window with text\n", n, w, r,
        (r <= 1.5 ? "ok" : "MISSED"), t / x;
      exit (r <= 1.5 ? 0 : 1) }' || status=1
  done
done
base_m=$(echo "${memory[baseline]}" | median)
for name in "${cases[@]:2}"; do
  case "$name" in *-3-*) ;; *) continue ;; esac
  [ "$idle_seconds" -gt 0 ] || continue
  m=$(echo "${memory[$name]}" | median)
  awk -v n="$name" -v m="$m" -v b="$base_m" 'BEGIN {
    e = (m - b) / 1024; printf "%s: idle RSS baseline + %.1f MiB (goal <= 40) %s\n", n, e, (e <= 40 ? "ok" : "MISSED");
    exit (e <= 40 ? 0 : 1) }' || status=1
done
exit $status
