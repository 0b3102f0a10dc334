# Concordance error of a risk score: brisvane's Fenwick-tree form against
# survival::concordance() on the same vectors, with tied times and risks.
#   R_LIBS=<library holding brisvane> Rscript bench/concordance.R
suppressPackageStartupMessages({
  library(brisvane)
  library(survival)
})

cindex <- function(method, t, s, p, d) {
  .Call(brisvane:::bv_tarnixCIndex, 0L, method, length(t), t, s, p, d, NULL)$err
}

# Median elapsed seconds per call over `reps` batches of `inner` calls of f
# (batches keep the smallest sizes above the timer's resolution), and the
# value of the last call.
timed <- function(reps, inner, f) {
  value <- NULL
  secs <- vapply(seq_len(reps), function(i) {
    gc(FALSE)
    system.time(for (k in seq_len(inner)) value <<- f())[["elapsed"]] / inner
  }, numeric(1))
  list(sec = median(secs), value = value)
}

set.seed(2024)
rows <- list()
for (n in c(1e4, 1e5, 1e6)) {
  t <- ceiling(rexp(n, 1 / 200))           # whole days: many tied times
  s <- as.numeric(runif(n) < 0.6)
  p <- round(rnorm(n) - 0.005 * t, 2)      # two decimals: many tied risks
  d <- rep(1, n)
  reps <- if (n >= 1e6) 3 else 5
  inner <- max(1, 1e5 / n)
  fen <- timed(reps, inner, function() cindex(1L, t, s, p, d))
  auto <- timed(reps, inner, function() cindex(-1L, t, s, p, d))
  surv <- timed(reps, inner, function() 1 - concordance(Surv(t, s) ~ p, reverse = TRUE)$concordance)
  rows[[length(rows) + 1]] <- data.frame(
    n = format(n, scientific = TRUE), fenwick_s = fen$sec, automatic_s = auto$sec,
    survival_s = surv$sec, ratio = surv$sec / fen$sec,
    err_brisvane = fen$value, err_survival = surv$value)
}
tab <- do.call(rbind, rows)

cat("| n | Fenwick (method 1) s | automatic s | survival::concordance s | survival / Fenwick | error (brisvane) | 1 - C (survival) |\n")
cat("|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %.5f | %.5f | %.5f | %.1f | %.6f | %.6f |\n",
                             n, fenwick_s, automatic_s, survival_s, ratio, err_brisvane, err_survival)))
}
cat("\nThe two error columns differ because survival::concordance() leaves pairs of",
    "events at tied times out, while brisvane counts them (credit 1 of 2, or 2 when",
    "their risks tie).\n")
