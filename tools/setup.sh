#!/bin/sh
# Installs whatever the package needs that this machine lacks, then builds
# and installs the package.  Safe to run repeatedly.  The objects stay in
# src/ (with their header dependencies), so a later install or the native
# tests recompile only what changed.
set -e
cd "$(dirname "$0")/.."

as_root() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }
apt_updated=""
apt_install() {
  if [ -z "$apt_updated" ]; then apt-get update -qq || true; apt_updated=1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" || true
}

# knitr, rmarkdown (and the pandoc it needs) build the vignettes, which use
# riskRegression where it is installed.
need=$(Rscript -e 'p <- c("Rcpp", "RcppArmadillo", "testthat", "survival", "ranger", "randomForest", "MASS", "knitr", "rmarkdown", "riskRegression"); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])')
if [ -n "$need" ]; then
  echo "installing R packages: $need"
  debs=""
  for p in $need; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  if as_root; then apt_install $debs; fi
  still=$(Rscript -e 'p <- strsplit("'"$need"'", " ")[[1]]; cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])')
  if [ -n "$still" ]; then
    Rscript -e 'lib <- Sys.getenv("R_LIBS_USER"); dir.create(lib, recursive = TRUE, showWarnings = FALSE); .libPaths(c(lib, .libPaths())); install.packages(strsplit("'"$still"'", " ")[[1]], lib = lib, repos = "https://cloud.r-project.org")'
  fi
fi
if ! command -v pandoc >/dev/null 2>&1 && as_root; then
  echo "installing pandoc (vignettes)"
  apt_install pandoc
fi
# R CMD check --as-cran wants qpdf for its check of PDF sizes.
if ! command -v qpdf >/dev/null 2>&1 && as_root; then
  echo "installing qpdf (R CMD check --as-cran)"
  apt_install qpdf
fi

# ccache lets the later builds of the same sources (R CMD build and check
# install the package again) reuse these objects; everything works without.
if ! command -v ccache >/dev/null 2>&1 && as_root; then
  echo "installing ccache"
  apt_install ccache
fi

# The sanitizer stages of tools/test.sh link gcc's AddressSanitizer and
# UndefinedBehaviorSanitizer runtimes (Debian ships them with gcc's
# libgcc-N-dev package).
sanitizers_work() {
  probe=$(mktemp -d)
  printf 'int main() { return 0; }\n' >"$probe/p.cpp"
  g++ -fsanitize=address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 && "$probe/p"
  ok=$?
  rm -rf "$probe"
  return $ok
}
if ! sanitizers_work; then
  dev="libgcc-$(g++ -dumpversion | cut -d. -f1)-dev"
  if as_root; then
    echo "installing the sanitizer runtimes ($dev)"
    apt_install "$dev"
  fi
  sanitizers_work || {
    echo "g++ cannot build with -fsanitize=address,undefined: install $dev (libasan, libubsan) as root"
    exit 1
  }
fi

. tools/ccache-env.sh
log=$(mktemp "${TMPDIR:-/tmp}/brisvane-install.XXXXXX")
total=$(ls src/*.cpp src/*/*.cpp src/*/*/*.cpp 2>/dev/null | wc -l)
echo "building brisvane: compiling the C++ engine ($total sources; a minute or two on 2 cores)"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load . >"$log" 2>&1 &
pid=$!
# A line every 30 seconds while it compiles, so a long build is seen to move.
while kill -0 "$pid" 2>/dev/null; do
  sleep 3
  waited=$((${waited:-0} + 3))
  if [ $((waited % 30)) = 0 ] && kill -0 "$pid" 2>/dev/null; then
    echo "  ... ${waited}s: $(grep -c ' -c .*\.cpp' "$log") of $total sources compiled"
  fi
done
if wait "$pid"; then
  rm -f "$log"
  echo "brisvane installed"
else
  cat "$log"
  echo "the install failed (log: $log)"
  exit 1
fi
