#!/usr/bin/env bash
# Draws the endurance run's samples: calls per second, private bytes and
# handles over time.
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
echo "plot: $output" >&2
