#!/bin/sh
# The main job: set up, then run the demonstration.
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
Rscript tools/demo.R
