# Penalised Gehan fit: seconds per ADMM iteration and peak memory of the
# whole R process against the number of comparable pairs m (n p = 2000 x 20
# at the largest size, half of the subjects censored).
#   R_LIBS=<library holding brisvane> Rscript bench/gehan.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

data_code <- function(n, p) sprintf(paste(
  "suppressPackageStartupMessages(library(brisvane)); set.seed(9); n <- %d; p <- %d;",
  "X <- matrix(rnorm(n * p), n, p); y <- as.vector(X %%*%% c(1, -1, rep(0, p - 2)) + rnorm(n));",
  "d <- as.numeric(seq_len(n) %%in%% sample(n, n / 2)); L <- n * norm(X, '2')^2"), n, p)
fit_code <- function(maxit) sprintf(
  "r <- .Call(brisvane:::bv_gehan_fit, X, y, d, 0.01, 0.5, L, %dL, 0); c(r$pairs, r$iterations)", maxit)

iterations <- 100L
rows <- list()
for (n in c(500, 1000, 2000)) {
  setup <- data_code(n, 20)
  base <- measure_child(setup, "0")
  start <- measure_child(setup, fit_code(0L))
  full <- measure_child(setup, fit_code(iterations))
  m <- full$value[1]
  rows[[length(rows) + 1]] <- data.frame(
    n = as.character(n), p = "20", pairs = format(m, big.mark = ","), setup_s = start$sec,
    ms_per_iteration = 1e3 * (full$sec - start$sec) / full$value[2],
    ns_per_pair_iteration = 1e9 * (full$sec - start$sec) / full$value[2] / m,
    peak_mb = full$peak_mb, over_data_mb = full$peak_mb - base$peak_mb,
    bytes_per_pair = 1024^2 * (full$peak_mb - base$peak_mb) / m)
}
md_table(do.call(rbind, rows))
cat(sprintf(paste("Each row is a child R process running %d iterations (tol = 0, so none stops early); setup is the",
                  "same call with maxit = 0 (pair index and objectives). Peak memory is the whole process;",
                  "over_data is the excess over a process holding the same data without fitting.\n"), iterations))

rows <- list()
setup <- data_code(2000, 20)
for (tol in c(1e-3, 1e-4)) {
  run <- measure_child(setup, sprintf(paste(
    "r <- .Call(brisvane:::bv_gehan_fit, X, y, d, 0.01, 0.5, L, 20000L, %g);",
    "c(r$iterations, r$converged, r$objective, r$duality_gap)"), tol))
  rows[[length(rows) + 1]] <- data.frame(
    tol = format(tol), iterations = as.character(run$value[1]), converged = as.logical(run$value[2]),
    seconds = run$sec, objective = run$value[3], duality_gap = format(run$value[4], digits = 3), peak_mb = run$peak_mb)
}
cat("To convergence at n = 2000, p = 20 (lambda = 0.01, alpha = 0.5, L = n |X|^2):\n\n")
md_table(do.call(rbind, rows))
