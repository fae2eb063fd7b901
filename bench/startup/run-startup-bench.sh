#!/usr/bin/env bash
# Startup benchmark of the desktop program, against a bare Qt Widgets window measured in the same run.
#
#   bench/startup/run-startup-bench.sh [build-dir] [runs-per-case]
#
# For each case (the baseline; the program with 1 restored tab; with 3 restored tabs) and each run:
# a fresh private settings folder seeded with the tab catalogue, a private D-Bus session (so the
# user's keyring is never touched) and a virtual X server. Measured from outside the programs:
#   - first window: from launch until a top-level window with the program's title is mapped
#     (xdotool polled in a tight loop; resolution a few milliseconds);
#   - idle memory: VmRSS of the process 5 s after that moment.
# Prints the median of each case and checks the goals: first window at most 1.5 x the baseline's,
# idle memory with 3 tabs at most the baseline's + 40 MiB.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# --- one measurement, inside its own D-Bus session and private folders (set up by the caller) ----
if [ "${1:-}" = "--measure" ]; then
  program="$2" title="$3" result="$4"
  started=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  deadline=$((started + 30000000000))
  until xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s%N)" -gt "$deadline" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null
      echo "$program showed no window (exit status $?)" >&2
      exit 1
    fi
  done
  shown=$(date +%s%N)
  sleep 5
  if ! rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null); then
    wait "$pid" 2>/dev/null
    echo "$program ended while idle (exit status $?)" >&2
    exit 1
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(( (shown - started) / 1000000 )) $rss" >"$result"
  exit 0
fi

# One case, one run: a fresh home with the catalogue seeded, the private bus started inside it so
# that whatever the bus starts (the keyring daemon) lives there too.
measure() {
  local program="$1" title="$2" tabs="$3" result="$4"
  local home status=0
  home="$(mktemp -d)"
  mkdir -p -m 700 "$home/config" "$home/data" "$home/runtime" "$home/cache"
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
           XDG_RUNTIME_DIR="$home/runtime" XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=xcb LANG=C.UTF-8
    if [ "$tabs" -gt 0 ]; then
      "$seed" "$tabs"
    fi
    dbus-run-session -- "$0" --measure "$program" "$title" "$result" >/dev/null 2>"$home/errors" ||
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

# --- the whole run, inside one virtual X server --------------------------------------------------
if [ "${1:-}" != "--inner" ]; then
  cmake --build "$build" --target velarin velarin_bench_startup_baseline velarin_bench_startup_seed
  need=()
  command -v xvfb-run >/dev/null || need+=(xvfb xauth)
  command -v xdotool >/dev/null || need+=(xdotool)
  command -v dbus-run-session >/dev/null || need+=(dbus)
  if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need[@]}"
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$build" "$runs"
fi
build="$2"
runs="$3"
velarin="$build/src/app/velarin"
baseline="$build/bench/startup/velarin_bench_startup_baseline"
seed="$build/bench/startup/velarin_bench_startup_seed"

declare -A times memory
cases=(baseline velarin-1-tab velarin-3-tabs)
for ((run = 1; run <= runs; run++)); do
  # Interleaved, so a slow moment of the machine hits every case alike.
  for name in "${cases[@]}"; do
    case "$name" in
      baseline) args=("$baseline" "Velarin baseline" 0) ;;
      velarin-1-tab) args=("$velarin" "Velarin" 1) ;;
      velarin-3-tabs) args=("$velarin" "Velarin" 3) ;;
    esac
    result="$(mktemp)"
    measure "${args[@]}" "$result"
    read -r ms kib <"$result"
    rm -f "$result"
    times[$name]+="$ms "
    memory[$name]+="$kib "
    printf '%-15s run %d: first window %5d ms, idle RSS %6d KiB\n' "$name" "$run" "$ms" "$kib"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2))}'; }

echo
printf '%-15s %18s %16s\n' case "first window (ms)" "idle RSS (MiB)"
for name in "${cases[@]}"; do
  t=$(echo "${times[$name]}" | median)
  m=$(echo "${memory[$name]}" | median)
  awk -v n="$name" -v t="$t" -v m="$m" 'BEGIN {printf "%-15s %18d %16.1f\n", n, t, m / 1024}'
done

base_t=$(echo "${times[baseline]}" | median)
base_m=$(echo "${memory[baseline]}" | median)
status=0
for name in velarin-1-tab velarin-3-tabs; do
  t=$(echo "${times[$name]}" | median)
  awk -v n="$name" -v t="$t" -v b="$base_t" 'BEGIN {
    r = t / b; printf "%s: first window %.2f x baseline (goal <= 1.5) %s\n", n, r, (r <= 1.5 ? "ok" : "MISSED");
    exit (r <= 1.5 ? 0 : 1) }' || status=1
done
m3=$(echo "${memory[velarin-3-tabs]}" | median)
awk -v m="$m3" -v b="$base_m" 'BEGIN {
  e = (m - b) / 1024; printf "velarin-3-tabs: idle RSS baseline + %.1f MiB (goal <= 40) %s\n", e, (e <= 40 ? "ok" : "MISSED");
  exit (e <= 40 ? 0 : 1) }' || status=1
exit $status
