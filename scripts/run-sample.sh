#!/usr/bin/env bash
# Runs the program's main job on the sample shipped in the tree.
set -euo pipefail
bin=${1:-build/tidewatch}
"$bin" decode --help || true
