#!/usr/bin/env bash
# Draws the endurance run's samples: calls per second, private bytes and
# handles over time, and prints the figures docs/performance.md gives.
#
#   bash scripts/soak-plot.sh [SAMPLES [OUTPUT]]
#
# SAMPLES defaults to the last run's, build/windows/soak/samples.tsv (written
# by scripts/soak.sh); OUTPUT to docs/soak.png.
set -euo pipefail
cd "$(dirname "$0")/.."

samples=${1:-build/windows/soak/samples.tsv}
output=${2:-docs/soak.png}
[ -s "$samples" ] || { echo "soak-plot: no samples in $samples; run scripts/soak.sh first" >&2; exit 1; }
command -v gnuplot >/dev/null || bash scripts/bootstrap.sh >&2
mkdir -p "$(dirname "$output")"
gnuplot -e "samples='$samples'; output='$output'" tests/soak/plot.gp
echo "soak-plot: $output" >&2
# The figures docs/performance.md gives: rates from the warm-up to the end, ranges while calling.
awk -F'\t' '
  { sub(/\r$/, "") }
  /^#/ { next }
  $6 == "warm" { t0 = $1; c0 = $2; m0 = $3; h0 = $4 }
  $6 == "end" { t1 = $1; c1 = $2; m1 = $3; h1 = $4; l1 = $5 }
  $6 == "run" {
    if (!n++ || $3 < mlo) mlo = $3; if ($3 > mhi) mhi = $3
    if (n == 1 || $4 < hlo) hlo = $4; if ($4 > hhi) hhi = $4
    if ($5 > lhi) lhi = $5
  }
  END {
    if (t1 > t0) printf "soak-plot: %.0f s from the warm-up to the end, %d calls, %.2f calls/s\n", t1 - t0, c1 - c0, (c1 - c0) / (t1 - t0)
    printf "soak-plot: private bytes %d -> %d (%+.2f %%), while calling %d to %d\n", m0, m1, m0 ? 100 * (m1 - m0) / m0 : 0, mlo, mhi
    printf "soak-plot: handles %d -> %d, while calling %d to %d; live filters at the end %d, at most %d while calling\n", h0, h1, hlo, hhi, l1, lhi
  }' "$samples" >&2
