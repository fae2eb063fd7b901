#!/usr/bin/env bash
# Prints how many tests CTest may run at once: one per core, but no more than the memory left holds
# at the given MiB per test. A machine or container with many cores and little memory otherwise runs
# out as tests start, and the dynamic loader fails with "Cannot allocate memory" before any test code
# runs. Files the builds just wrote are flushed first: dirty pages cannot be given back at once.
#   scripts/ci-test-jobs.sh <MiB per test>
set -uo pipefail
per_test="${1:?MiB per test}"
sync

avail=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
# A container's own limit, where one is set: cgroup v2, then v1. Its page cache counts against it
# but can be reclaimed, so the inactive file pages are counted as free.
cgroup_free() {
  local limit_file="$1" usage_file="$2" stat_file="$3" inactive_key="$4" limit usage inactive
  [[ -r "$limit_file" && -r "$usage_file" ]] || return 1
  limit=$(<"$limit_file")
  usage=$(<"$usage_file")
  [[ "$limit" =~ ^[0-9]+$ && "$usage" =~ ^[0-9]+$ ]] || return 1 # "max": no limit
  inactive=$(awk -v k="$inactive_key" '$1 == k { print $2 }' "$stat_file" 2>/dev/null)
  echo $(((limit - usage + ${inactive:-0}) / 1048576))
}
for limits in "/sys/fs/cgroup/memory.max /sys/fs/cgroup/memory.current /sys/fs/cgroup/memory.stat inactive_file" \
  "/sys/fs/cgroup/memory/memory.limit_in_bytes /sys/fs/cgroup/memory/memory.usage_in_bytes /sys/fs/cgroup/memory/memory.stat total_inactive_file"; do
  # shellcheck disable=SC2086
  if free_mib=$(cgroup_free $limits) && ((free_mib < avail)); then
    avail=$free_mib
  fi
done

jobs=$((avail / per_test))
cores=$(nproc)
((jobs > cores)) && jobs=$cores
((jobs < 1)) && jobs=1
echo "$jobs"
