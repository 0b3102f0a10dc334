#!/bin/sh
# Installs whatever the package needs that this machine lacks, then builds
# and installs the package.  Safe to run repeatedly.
set -e
cd "$(dirname "$0")/.."

need=$(Rscript -e 'p <- c("Rcpp", "RcppArmadillo", "testthat", "survival", "ranger"); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])')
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

MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load . >/tmp/brisvane-install.log 2>&1 || { cat /tmp/brisvane-install.log; exit 1; }
echo "brisvane installed"
