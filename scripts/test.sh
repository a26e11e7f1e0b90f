#!/usr/bin/env bash
# Builds and tests every flavour: the fuzz targets for a bounded time, the
# Windows DLL under Wine in 64-bit and in 32-bit Windows, a 30-second
# endurance run, the release archives, the native benchmark (built, not
# run), then the native build with AddressSanitizer and UBSan, whose ctest
# summary ends the output.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

status=0
# Bounded by FUZZ_SECONDS per target (default 60); a finding fails the run.
echo "== fuzz"
bash scripts/fuzz.sh || status=1
for preset in windows windows-win32; do
  echo "== $preset"
  cmake --workflow --preset "$preset" --fresh || status=1
done
# The endurance run, briefly, in its own prefix.
echo "== soak (30 s after the warm-up, 2 threads per kind, at least 10 rounds each)"
SOAK_SECONDS=30 SOAK_THREADS=2 SOAK_ROUNDS=10 bash scripts/soak.sh || status=1
# The archives: layout, reproducibility, host projects against them.
echo "== release"
bash scripts/check-release.sh || status=1
# The bench workflow only builds the native benchmark (scripts/bench.sh runs it).
for preset in bench native-asan; do
  echo "== $preset"
  cmake --workflow --preset "$preset" --fresh || status=1
done
exit $status
