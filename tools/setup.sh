#!/bin/sh
# Installs whatever the package needs that this machine lacks, then builds
# and installs the package.  Safe to run repeatedly.
set -e
cd "$(dirname "$0")/.."

need=$(Rscript -e 'p <- c("Rcpp", "RcppArmadillo", "testthat", "survival", "ranger", "randomForest"); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])')
if [ -n "$need" ]; then
  echo "installing R packages: $need"
  debs=""
  for p in $need; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $debs || true
  fi
  still=$(Rscript -e 'p <- strsplit("'"$need"'", " ")[[1]]; cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])')
  if [ -n "$still" ]; then
    Rscript -e 'lib <- Sys.getenv("R_LIBS_USER"); dir.create(lib, recursive = TRUE, showWarnings = FALSE); .libPaths(c(lib, .libPaths())); install.packages(strsplit("'"$still"'", " ")[[1]], lib = lib, repos = "https://cloud.r-project.org")'
  fi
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
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing the sanitizer runtimes ($dev)"
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$dev" || true
  fi
  sanitizers_work || {
    echo "g++ cannot build with -fsanitize=address,undefined: install $dev (libasan, libubsan) as root"
    exit 1
  }
fi

MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load . >/tmp/brisvane-install.log 2>&1 || { cat /tmp/brisvane-install.log; exit 1; }
echo "brisvane installed"
