# Partial dependence on 25 values of one predictor: the engine walking the
# stored trees once per value, against 25 calls of predict() on copies of
# the training data with the column set (the same estimates).  Survival and
# regression forests; each case runs in its own child process (shortest of
# three runs).
#   Rscript bench/partial.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

n <- 2000
p <- 10
ntree <- 200
threads <- 2
values <- 25
reps <- if (nzchar(Sys.getenv("BENCH_QUICK"))) 1 else 3

setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(survival)})
%s
d <- make_data(%d, %d, 50)
d$y <- d$x1 + d$x2^2 + rnorm(nrow(d))
srv <- bris_forest(Surv(time, status) ~ . - y, data = d, ntree = %d, threads = %d, seed = 1)
reg <- bris_forest(y ~ . - time - status, data = d, ntree = %d, threads = %d, seed = 1)
grid <- unique(quantile(d$x1, seq(0, 1, length.out = %d), names = FALSE, type = 1))", generator, n, p, ntree,
                 threads, ntree, threads, values)

rows <- list()
for (family in c("survival", "regression")) {
  fit <- if (family == "survival") "srv" else "reg"
  estimate <- if (family == "survival") "s <- predict(%s, m, threads = %d)$survival; mean(s[, ncol(s)])"
              else "mean(predict(%s, m, threads = %d)$predicted)"
  engine <- measure_child(setup, sprintf(
    "pd <- bris_partial(%s, 'x1', values = grid, threads = %d)
     if (is.null(pd$time)) pd$estimate else pd$estimate[pd$time == max(pd$time)]", fit, threads), reps)
  by_predict <- measure_child(setup, sprintf(
    "vapply(grid, function(v) { m <- d; m$x1 <- v; %s }, 0)", sprintf(estimate, fit, threads)), reps)
  rows[[family]] <- data.frame(forest = family, bris_partial_s = engine$sec, predict_calls_s = by_predict$sec,
                               speedup = by_predict$sec / engine$sec, bris_partial_peak_MB = engine$peak_mb,
                               predict_peak_MB = by_predict$peak_mb,
                               same_estimates = isTRUE(all.equal(engine$value, by_predict$value)))
}
cat(sprintf(paste("Partial dependence on x1 at %d values, n = %d, p = %d, %d trees, %d threads: bris_partial",
                  "(one engine pass over the stored forest) against %d calls of predict() on the data with x1 set.",
                  "Times: shortest of %d runs, each in a fresh process.\n\n"),
            values, n, p, ntree, threads, values, reps))
md_table(do.call(rbind, rows))
