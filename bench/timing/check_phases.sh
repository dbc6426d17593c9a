#!/usr/bin/env bash
# Where the time of a fresh ./check.sh goes: runs it in a copy of this tree with no build directory
# and no compiler cache (as CI does), and prints each phase's wall and processor time (user + system,
# over every process it started), the processor time of its objects and links by kind, and the N
# costliest objects. A busy machine inflates wall times; processor times far less, so the last line
# estimates the wall time on a quiet machine from them: a build phase keeps all cores busy (its
# processor time divided by the cores), a configure step runs on one (its processor time), a test
# phase mostly waits (its own wall time, which a busy machine still inflates somewhat). The Apple
# build check runs beside the tests at the lowest priority; the estimate adds only the part of its
# processor time that the test phases left no room for. On a quiet machine the whole run's wall time
# is the figure itself.
#
#   bench/timing/check_phases.sh [N]          (N: how many objects to list, default 15)
#
# Phases are the cmake and ctest commands check.sh runs on its presets and the Apple build check;
# "rest" is everything else (setup.sh). The SDKs come from ORVO_MACOS_SDK_DIR, by default the folder
# the check uses for this tree. The run's output goes to ${TMPDIR:-/tmp}/check-phases.log.
set -euo pipefail
top=${1:-15}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$copy")
mkdir "$copy/.shims"
for tool in cmake ctest; do
  real=$(command -v "$tool")
  cat >"$copy/.shims/$tool" <<EOF
#!/usr/bin/env bash
# Times check.sh's "$tool --preset NAME" and "$tool --build --preset NAME" commands.
phase=""
previous=""
for arg in "\$@"; do
  [ "\$previous" = --preset ] && phase=\$arg
  previous=\$arg
done
[ -z "\$phase" ] && exec "$real" "\$@"
case " \$* " in *" --build "*) phase="\$phase build" ;; esac
[ "$tool" = ctest ] && phase="\$phase tests"
[ "$tool" = cmake ] && [ "\${phase% build}" = "\$phase" ] && phase="\$phase configure"
exec /usr/bin/time -a -o "$copy/.phases" -f "%e %U %S \$phase" "$real" "\$@"
EOF
  chmod +x "$copy/.shims/$tool"
done
apple_check="$copy/tests/apple/check_apple_build.sh"
mv "$apple_check" "${apple_check%.sh}.timed.sh"
cat >"$apple_check" <<EOF
#!/usr/bin/env bash
exec /usr/bin/time -a -o "$copy/.phases" -f "%e %U %S apple check" "${apple_check%.sh}.timed.sh" "\$@"
EOF
chmod +x "$apple_check"
export ORVO_MACOS_SDK_DIR="${ORVO_MACOS_SDK_DIR:-$source_dir/../shared/macos-sdk}"
: >"$copy/.phases"
: >"$copy/.objects"
export PATH="$copy/.shims:$PATH" CCACHE_DISABLE=1 ORVO_SIM_WORLD="$copy/world.json" ORVO_CPU_LOG="$copy/.objects"
export CMAKE_CXX_COMPILER_LAUNCHER="$source_dir/bench/timing/cpu_log_launcher.sh"
export CMAKE_C_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER CMAKE_CXX_LINKER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER
log=${TMPDIR:-/tmp}/check-phases.log
status=0
/usr/bin/time -o "$copy/.whole" -f '%e %U %S' "$copy/check.sh" >"$log" 2>&1 || status=$?
[ "$status" -ne 0 ] && echo "check.sh FAILED (exit status $status), output in $log"
cores=$(nproc)
echo "check.sh from a fresh tree on $cores cores, output in $log (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v cores="$cores" -v top="$top" -v copy="$copy/" '
  FILENAME ~ /\.whole$/ && $1 ~ /^[0-9.]+$/ { whole_wall = $1; whole_cpu = $2 + $3; next }
  FILENAME ~ /\.phases$/ && $1 ~ /^[0-9.]+$/ {
    name = $4; for (i = 5; i <= NF; i++) name = name " " $i
    phases[++n] = name; wall[name] += $1; cpu[name] += $2 + $3; next
  }
  FILENAME ~ /\.objects$/ && $1 ~ /^[0-9.]+$/ {
    path = $4; sub(copy, "", path); c = $1 + $2
    tree = path; sub(/\/.*/, "", tree)
    if (tree != "build-asan" && tree != "build-tsan") tree = "other"
    kind = path ~ /CMakeScratch|CMakeTmp/ ? "configure checks" : path ~ /\.gch$/ ? "precompiled header" : \
           path !~ /\.o$/ ? "links" : \
           path ~ /\/tests\// ? "test objects" : path ~ /\/bench\// ? "benchmark objects" : "program objects"
    by_kind[tree " / " kind] += c; objects[path] = c; next
  }
  END {
    printf "%-24s %9s %9s %12s\n", "phase", "wall s", "CPU s", "quiet est. s"
    estimate = 0; accounted_cpu = 0; idle = 0
    for (i = 1; i <= n; i++) {
      name = phases[i]; if (name in done || name == "apple check") continue; done[name] = 1
      quiet = name ~ /tests$/ ? wall[name] : name ~ /configure$/ ? cpu[name] : cpu[name] / cores
      if (name ~ /tests$/ && cores * wall[name] > cpu[name]) idle += cores * wall[name] - cpu[name]
      printf "%-24s %9.1f %9.1f %12.1f\n", name, wall[name], cpu[name], quiet
      estimate += quiet; accounted_cpu += cpu[name]
    }
    apple = cpu["apple check"] > idle ? (cpu["apple check"] - idle) / cores : 0
    printf "%-24s %9.1f %9.1f %12.1f   (beside the tests)\n", "apple check", wall["apple check"], cpu["apple check"], apple
    estimate += apple; accounted_cpu += cpu["apple check"]
    rest_cpu = whole_cpu - accounted_cpu
    printf "%-24s %9s %9.1f %12.1f\n", "rest (setup)", "", rest_cpu, rest_cpu / cores
    estimate += rest_cpu / cores
    printf "%-24s %9.1f %9.1f\n", "whole run", whole_wall, whole_cpu
    print ""
    print "processor time by tree and kind (s):"
    m = 0; for (k in by_kind) keys[++m] = k
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (keys[j] < keys[i]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
    for (i = 1; i <= m; i++) printf "  %-40s %8.1f\n", keys[i], by_kind[keys[i]]
    print ""
    printf "the %d costliest objects and links (CPU s):\n", top
    for (i = 1; i <= top; i++) {
      best = ""; for (p in objects) if (best == "" || objects[p] > objects[best]) best = p
      if (best == "") break
      printf "  %8.1f  %s\n", objects[best], best; delete objects[best]
    }
    print ""
    printf "estimated wall time on a quiet %d-core machine: %.0f s (%.1f min): builds at CPU/%d, configure at CPU, tests at their wall time\n", \
      cores, estimate, estimate / 60, cores
  }' "$copy/.whole" "$copy/.phases" "$copy/.objects"
exit "$status"
