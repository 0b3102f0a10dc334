# Time-dependent Brier score and AUC (IPCW, reverse Kaplan-Meier) of the
# same predicted risks: brisvane's compiled routine, as bris_score() calls
# it, against riskRegression::Score(), each in its own child process.
#   R_LIBS=<library holding brisvane> Rscript bench/score.R
source("bench/lib.R")

setup <- function(n) sprintf("
suppressPackageStartupMessages({ library(brisvane); library(riskRegression); library(prodlim); library(survival) })
set.seed(1)
n <- %d
x <- rnorm(n)
t <- rexp(n, exp(0.8 * x)); c <- rexp(n, 0.4)
d <- data.frame(time = round(pmin(t, c), 3) + 0.001, status = as.integer(t <= c))
times <- unname(quantile(d$time[d$status == 1], seq(0.05, 0.9, length.out = 20)))
# Risks of a noisy proportional-hazards model, rounded so that risks tie.
risk <- round(1 - exp(-outer(exp(0.8 * x + rnorm(n, sd = 0.5)), times)), 4)
", as.integer(n))

rows <- list()
for (n in c(1e4, 1e5)) {
  ours <- measure_child(setup(n), "r <- .Call(brisvane:::bv_scoreIPCW, as.double(d$time), as.double(d$status),
                                              risk, times, 1L); c(r$brier, r$auc)", reps = 3)
  peer <- measure_child(setup(n), "s <- Score(list(m = risk), Hist(time, status) ~ 1, data = d, times = times,
                                              metrics = c('brier', 'auc'), se.fit = FALSE, null.model = FALSE)
                                   c(s$Brier$score$Brier, s$AUC$score$AUC)")
  K <- length(ours$value) / 2
  rows[[length(rows) + 1]] <- data.frame(
    n = format(n, big.mark = ",", scientific = FALSE), times = K, brisvane_s = ours$sec, riskRegression_s = peer$sec,
    ratio = peer$sec / ours$sec, brisvane_MB = ours$peak_mb, riskRegression_MB = peer$peak_mb,
    max_brier_diff = max(abs(ours$value[1:K] - peer$value[1:K])),
    max_auc_diff = max(abs(ours$value[K + 1:K] - peer$value[K + 1:K])))
}
md_table(do.call(rbind, rows))
cat("Seconds are the scoring call alone (data and risks are made before the clock starts); peak memory is",
    "the whole child process. Both compute the IPCW Brier score and AUC at the same 20 times on the same",
    "risk matrix; the last two columns are the largest differences between their results.\n")
