#!/bin/sh
# The main job: set up, then run the demonstration (tools/demo.R), whose
# output tools/readme.R also writes into README.md.
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
Rscript tools/readme.R
