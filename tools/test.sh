#!/bin/sh
# Runs every test: the native suite for engine internals and the testthat
# suite through the registered routines.  Fails when either fails.
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
status=0
make -s -j"$(nproc)" -C tests/native run || status=1
Rscript -e 'library(testthat); library(brisvane); r <- test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE); d <- as.data.frame(r); if (any(d$failed > 0) || any(d$error)) quit(status = 1)' || status=1
exit $status
