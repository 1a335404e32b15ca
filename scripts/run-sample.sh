#!/usr/bin/env bash
# Runs the program's main job on the sample shipped in the tree: decodes the
# sample pcap capture to JSON (with capture times, addresses and ports) and
# shows where the JSON went and how it begins.
set -euo pipefail
bin=${1:-build/tidewatch}
here=$(cd "$(dirname "$0")/.." && pwd)
sample="$here/samples/velta_sample.pcap"
outdir="$here/out"
mkdir -p "$outdir"
"$bin" decode --file "$sample" --pcap_dump --out "$outdir/velta_sample" --format ts-json
echo
echo "Decoded JSON: $outdir/velta_sample.json ($(wc -c < "$outdir/velta_sample.json") bytes)"
echo "First lines:"
head -n 3 "$outdir/velta_sample.json" | cut -c 1-400
echo
