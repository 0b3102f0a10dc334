#!/bin/sh
# Runs every test stage in turn, reports each one's result and time (wall
# and CPU), and fails when any stage failed (a failed stage does not stop
# the later ones, except setup, without which nothing can run):
#
#   setup         tools/setup.sh: installs what is missing, builds and
#                 installs the package; its objects stay in src/
#   native        engine internals, tests/native, linked with the objects
#                 the setup compiled (only the tests are compiled here)
#   testthat      the whole testthat suite through the registered routines
#   build         R CMD build with the vignettes, the tarball check uses
#   native-san    the package objects compiled once with AddressSanitizer
#                 and UndefinedBehaviorSanitizer (tests/native/san.mk) in
#                 a copy of the package (in the background at low
#                 priority, from the testthat stage on), and tests/native linked
#                 with them; leak checking on
#   testthat-san  the package linked from those same objects into a
#                 temporary library; the test files matched by SAN_TESTS
#                 (a testthat filter; together they call every registered
#                 routine) run in an R with gcc's libasan preloaded, leak
#                 checking on
#   check         R CMD check --as-cran --no-manual on the tarball, without
#                 the tests and vignettes the stages above ran; any ERROR
#                 or WARNING fails it (NOTEs are allowed).  It starts in
#                 the background when the build stage ends, so its time
#                 is what was left to wait for after the sanitizer stages
#
# `sh tools/test.sh native testthat` runs only the stages named (setup
# always runs first).  With ccache installed, R CMD build and check find
# the setup's compiles in its cache instead of compiling again.
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)

SAN_TESTS='^(concordance|score|distance|svm-rank|gehan|forest-survival|forest-competing|forest-response|forest-predict|forest-relations|frontend|reliability-args)$'
stages=${*:-"native testthat build native-san testthat-san check"}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/brisvane-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
. tools/ccache-env.sh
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

# The sanitized package objects compile in the background at low priority
# while the testthat and build stages run: they take whatever those leave
# of the cores, and both cores once the tests are done; the sanitizer
# stages wait for them.
san_pid=""
san_started=""
start_san_objects() {
  [ -z "$san_started" ] || return 0
  san_started=1
  case " $stages " in *" native-san "* | *" testthat-san "*) ;; *) return 0 ;; esac
  echo "(compiling the sanitized package objects in the background)"
  nice -n 10 make -s -j"$jobs" -C tests/native SAN=1 pkg-objects >"$work/san-objects.log" 2>&1 &
  san_pid=$!
}
# Waited for once; a later stage gets the same answer.
san_rc=0
wait_san_objects() {
  if [ -n "$san_pid" ]; then
    wait "$san_pid"
    san_rc=$?
    san_pid=""
    [ $san_rc = 0 ] || cat "$work/san-objects.log"
  fi
  return $san_rc
}

stage_native_san() {
  wait_san_objects || return 1
  make -s -j"$jobs" -C tests/native SAN=1 run
}

stage_testthat_san() {
  asan=$(g++ -print-file-name=libasan.so)
  [ -f "$asan" ] || { echo "gcc's libasan.so not found (run tools/setup.sh)"; return 1; }
  # The objects native-san used (compiled here when it did not run); the
  # install adds the Rcpp model sources and links.
  wait_san_objects || return 1
  make -s -j"$jobs" -C tests/native SAN=1 pkg-objects || return 1
  mkdir -p "$work/sanlib"
  echo "linking the package with sanitizers"
  MAKEFLAGS="-j$jobs" R_MAKEVARS_USER="$root/tests/native/san.mk" \
    R CMD INSTALL --no-test-load --library="$work/sanlib" tests/native/build-san/pkg >"$work/san-install.log" 2>&1 ||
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

# The tests and the vignettes' code have run in the stages above; the
# incoming checks would ask CRAN, which this machine cannot reach; a
# suggested package that could not be installed only skips what uses it.
# The check starts in the background as soon as the tarball is built: it
# runs mostly on one core, beside the sanitizer stages, which leave the
# other one idle much of the time.
check_pid=""
start_check() {
  tgz=$(tarball)
  [ -n "$tgz" ] || return 0
  case " $stages " in *" check "*) ;; *) return 0 ;; esac
  echo "(checking the tarball in the background)"
  # Without qpdf (installed by the set-up as root) --as-cran warns that it
  # cannot check PDF sizes; the package ships no PDF, so a no-op stands in.
  command -v qpdf >/dev/null 2>&1 || { R_QPDF=true; export R_QPDF; }
  (cd "$work" && MAKEFLAGS="-j1" _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
    _R_CHECK_FORCE_SUGGESTS_=false \
    R CMD check --as-cran --no-manual --no-tests --no-build-vignettes "$tgz") >"$work/check.log" 2>&1 &
  check_pid=$!
}

stage_check() {
  [ -n "$check_pid" ] || start_check
  [ -n "$check_pid" ] || { echo "no tarball: the build stage failed"; return 1; }
  wait "$check_pid"
  status=$?
  cat "$work/check.log"
  [ $status = 0 ] && ! grep -qE '^Status:.*(ERROR|WARNING)' "$work/check.log"
}

# CPU seconds (user + system) of all finished child processes so far, into
# $cpu; the machine may be shared, so wall time alone says little.  `times`
# runs in this shell: in a subshell it would see none of them.
cpu_read() {
  times >"$work/times"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); t += a[1] * 60 + a[2] }
                       printf "%d", t }' "$work/times")
}

record() {  # stage result wall-seconds cpu-seconds
  summary="$summary$(printf '%-13s %-6s %5ss %6ss' "$1" "$2" "$3" "$4")
"
}

run_stage() {
  echo "==> $1"
  start=$(date +%s)
  cpu_read
  cpu0=$cpu
  "stage_$(echo "$1" | tr - _)"
  rc=$?
  secs=$(($(date +%s) - start))
  cpu_read
  cpu=$((cpu - cpu0))
  if [ $rc = 0 ]; then result=ok; else result=FAILED; failed=1; fi
  echo "==> $1: $result in ${secs}s (CPU ${cpu}s)"
  record "$1" "$result" "$secs" "$cpu"
}

run_stage_setup() {
  echo "==> setup"
  start=$(date +%s)
  if ! sh tools/setup.sh; then
    echo "==> setup FAILED: nothing else can run"
    exit 1
  fi
  secs=$(($(date +%s) - start))
  cpu_read
  echo "==> setup: ok in ${secs}s (CPU ${cpu}s)"
  record setup ok "$secs" "$cpu"
}

total_start=$(date +%s)
run_stage_setup
for s in $stages; do
  case " native testthat build native-san testthat-san check " in
    *" $s "*)
      case $s in testthat | build) start_san_objects ;; esac
      run_stage "$s"
      [ "$s" = build ] && [ "$result" = ok ] && start_check ;;
    *) echo "unknown stage: $s"; failed=1 ;;
  esac
done
echo
echo "stage         result   wall    CPU"
printf '%s' "$summary"
cpu_read
printf '%-20s %5ss %6ss\n' total $(($(date +%s) - total_start)) "$cpu"
exit $failed
