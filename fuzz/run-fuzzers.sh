#!/usr/bin/env bash
# Configures the clang fuzz build, builds every target and fuzzes each for a bounded time.
# Usage: fuzz/run-fuzzers.sh [seconds per target, default 60]
# Needs clang with its libFuzzer runtime besides the packages of scripts/install-deps.sh
# (Debian 12: apt-get install clang). VELARIN_FUZZ_BUILD_DIR overrides the build folder, which by
# default lives in the user's cache: the script writes nothing into the checkout. Findings are kept in
# a temporary folder, printed at the end, and make the script end with status 1.
set -euo pipefail

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found; install it first (Debian 12: apt-get install clang)" >&2
  exit 2
fi

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELARIN_FUZZ_BUILD_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velarin-fuzz-build}"
targets=(envelope_open plaintext_decode manifest_decode pairing_decode registry_verify date_parse snapshot_decode
         service_records trust_state device_record call_envelope call_records pairing_inbox call_event_stream
         body_decoder response_head rich_text chat_media_probe frame_decrypt livekit_signal link_detector)

# Every undefined-behaviour check but the function-type one: clang 14 copies that check's prologue,
# which refers to the function by its distance from it, into the resumption parts of a coroutine
# that is a free function, and those parts go into sections of their own (coverage puts every
# function in one; an inline or template one has one anyway), so the distance cannot be written
# ("Cannot represent a difference across sections").
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVELARIN_BUILD_FUZZERS=ON \
  -DVELARIN_BUILD_TESTS=OFF -DVELARIN_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS='-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function' >/dev/null
ninja -C "$build" velarin_fuzz_seeds "${targets[@]/#/velarin_fuzz_}" >/dev/null

work="$(mktemp -d)"
findings="$(mktemp -d)"
trap 'rm -rf "$work"; if [[ -z "$(ls -A "$findings")" ]]; then rm -rf "$findings"; fi' EXIT
"$build/fuzz/velarin_fuzz_seeds" "$work/seeds"
# Small movies for the media prober, made with the ffmpeg command line where it is installed.
if command -v ffmpeg >/dev/null 2>&1; then
  mkdir -p "$work/seeds/chat_media_probe"
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30:duration=0.2 -f lavfi -i sine=duration=0.2 \
    -c:v libx264 -preset ultrafast -c:a aac -f mov "$work/seeds/chat_media_probe/movie.mov" || true
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30:duration=0.2 -c:v libx264 -preset ultrafast \
    -movflags +faststart -f mp4 "$work/seeds/chat_media_probe/indexed.mp4" || true
fi

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The leak check at exit otherwise dies, now and then, on a thread-local block it misreads (see .ci/run).
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
status=0
printf '%-20s %12s  %s\n' target executions result
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/artifacts/$target" "$work/seeds/$target"
  log="$work/$target.log"
  set +e
  "$build/fuzz/velarin_fuzz_$target" -max_total_time="$seconds" -max_len=40000 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
    "$corpus" "$work/seeds/$target" >"$log" 2>&1
  rc=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  if [[ $rc -eq 0 ]] && ! ls "$work/artifacts/$target"/* >/dev/null 2>&1; then
    result="no finding"
  else
    result="FINDING (exit $rc)"
    status=1
    keep="$findings/$target"
    mkdir -p "$keep"
    cp "$work/artifacts/$target"/* "$keep/" 2>/dev/null || true
    cp "$log" "$keep/fuzzer.log"
  fi
  printf '%-20s %12s  %s\n' "$target" "${runs:-?}" "$result"
done
if [[ $status -ne 0 ]]; then
  echo "findings kept in $findings"
fi
exit $status
