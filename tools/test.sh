#!/bin/sh
# Runs every test stage in turn, reports each one's result and time, and
# fails when any stage failed (a failed stage does not stop the later ones,
# except setup, without which nothing can run):
#
#   setup         tools/setup.sh: installs what is missing, builds and
#                 installs the package
#   native        engine internals, tests/native
#   testthat      the whole testthat suite through the registered routines
#   build         R CMD build, the tarball the next stages use
#   native-san    tests/native built with AddressSanitizer and
#                 UndefinedBehaviorSanitizer, leak checking on
#   testthat-san  the package built with the same sanitizers into a
#                 temporary library; the test files matched by SAN_TESTS
#                 (a testthat filter; together they call every registered
#                 routine) run in an R with gcc's libasan preloaded, leak
#                 checking on
#   check         R CMD check --no-manual on the tarball; any ERROR or
#                 WARNING fails it (NOTEs are allowed)
#
# `sh tools/test.sh native testthat` runs only the stages named (setup
# always runs first).
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)

SAN_TESTS='^(concordance|score|distance|svm-rank|gehan|forest-survival|forest-competing|forest-response|forest-predict|forest-relations|frontend|reliability-args)$'
SAN_FLAGS='-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer'
stages=${*:-"native testthat build native-san testthat-san check"}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/brisvane-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
summary=""
failed=0

stage_native() {
  make -s -j"$jobs" -C tests/native run
}

stage_testthat() {
  Rscript -e 'library(testthat); library(brisvane)
    r <- as.data.frame(test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE))
    if (any(r$failed > 0) || any(r$error)) quit(status = 1)'
}

stage_build() {
  (cd "$work" && R CMD build --no-manual "$root") || return 1
  ls "$work"/brisvane_*.tar.gz >/dev/null 2>&1
}

tarball() {
  ls "$work"/brisvane_*.tar.gz 2>/dev/null | head -n 1
}

stage_native_san() {
  make -s -j"$jobs" -C tests/native SAN=1 run
}

stage_testthat_san() {
  tgz=$(tarball)
  [ -n "$tgz" ] || { echo "no tarball: the build stage failed"; return 1; }
  asan=$(g++ -print-file-name=libasan.so)
  [ -f "$asan" ] || { echo "gcc's libasan.so not found (run tools/setup.sh)"; return 1; }
  mkdir -p "$work/sanlib"
  # The flags go through a private Makevars file; ~/.R is left alone.
  printf 'CXX17FLAGS = -g -O1 %s\nLDFLAGS = %s\n' "$SAN_FLAGS" "$SAN_FLAGS" >"$work/Makevars.san"
  echo "building the package with sanitizers"
  MAKEFLAGS="-j$jobs" R_MAKEVARS_USER="$work/Makevars.san" \
    R CMD INSTALL --no-test-load --library="$work/sanlib" "$tgz" >"$work/san-install.log" 2>&1 ||
    { cat "$work/san-install.log"; return 1; }
  # Failed huge allocations come back as NULL as they do without the
  # sanitizer; leaks are reported when R exits (lsan-r.supp silences the
  # tools R's start-up script runs).
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  LSAN_OPTIONS="suppressions=$root/tools/lsan-r.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  R_LIBS="$work/sanlib${R_LIBS:+:$R_LIBS}" LD_PRELOAD="$asan" Rscript -e '
    library(testthat); library(brisvane)
    lib <- normalizePath(strsplit(Sys.getenv("R_LIBS"), ":")[[1]][1])
    if (dirname(normalizePath(find.package("brisvane"))) != lib) stop("the sanitized build is not the one loaded")
    r <- as.data.frame(test_dir("tests/testthat", filter = commandArgs(TRUE)[1], reporter = "summary",
                                stop_on_failure = FALSE))
    if (any(r$failed > 0) || any(r$error)) quit(status = 1)' "$SAN_TESTS"
}

stage_check() {
  tgz=$(tarball)
  [ -n "$tgz" ] || { echo "no tarball: the build stage failed"; return 1; }
  (cd "$work" && MAKEFLAGS="-j$jobs" R CMD check --no-manual "$tgz") >"$work/check.log" 2>&1
  status=$?
  cat "$work/check.log"
  [ $status = 0 ] && ! grep -qE '^Status:.*(ERROR|WARNING)' "$work/check.log"
}

run_stage() {
  echo "==> $1"
  start=$(date +%s)
  "stage_$(echo "$1" | tr - _)"
  rc=$?
  secs=$(($(date +%s) - start))
  if [ $rc = 0 ]; then result=ok; else result=FAILED; failed=1; fi
  echo "==> $1: $result in ${secs}s"
  summary="$summary$(printf '%-13s %-6s %5ss' "$1" "$result" "$secs")
"
}

run_stage_setup() {
  echo "==> setup"
  start=$(date +%s)
  if ! sh tools/setup.sh; then
    echo "==> setup FAILED: nothing else can run"
    exit 1
  fi
  summary="$(printf '%-13s %-6s %5ss' setup ok $(($(date +%s) - start)))
"
}

total_start=$(date +%s)
run_stage_setup
for s in $stages; do
  case " native testthat build native-san testthat-san check " in
    *" $s "*) run_stage "$s" ;;
    *) echo "unknown stage: $s"; failed=1 ;;
  esac
done
echo
echo "stage         result   time"
printf '%s' "$summary"
echo "total                $(($(date +%s) - total_start))s"
exit $failed
