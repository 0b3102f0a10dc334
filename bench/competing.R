# Competing-risk forest growth: n = 5000, two causes, 500 trees, with each
# competing-risk split rule; time and peak memory of the whole R process
# and the out-of-bag concordance error per cause.  No peer: ranger has no
# competing-risk forest (and its log-rank forest on these 5000 distinct
# times, causes merged, did not finish within ten minutes).
#   Rscript bench/competing.R           (every rule)
#   Rscript bench/competing.R quick     (the default rule only)
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

# Cause 1 driven by x1 and x2, cause 2 by x3, independent censoring.
setup <- "suppressPackageStartupMessages({library(brisvane); library(survival)})
set.seed(1)
n <- 5000; p <- 10
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
t1 <- rexp(n, 0.2 * exp(0.8 * x[, 1] - 0.5 * x[, 2])); t2 <- rexp(n, 0.2 * exp(0.7 * x[, 3])); c <- rexp(n, 0.15)
time <- round(pmin(t1, t2, c), 3) + 0.001
cause <- ifelse(c < pmin(t1, t2), 0L, ifelse(t1 < t2, 1L, 2L))
d <- data.frame(time = time, event = factor(cause, 0:2, c('censored', 'one', 'two')), status = as.integer(cause > 0), x)"

threads <- 2L
rules <- if ("quick" %in% commandArgs(TRUE)) "cr_gray" else c("cr_gray", "cr_logrank", "random")
rows <- list()
for (rule in rules) {
  m <- measure_child(setup, sprintf(
    "f <- bris_forest(Surv(time, event) ~ . - status, data = d, ntree = 500, threads = %d, seed = 1,
                      splitrule = '%s'); f$error[500, ]", threads, rule))
  rows[[length(rows) + 1]] <- data.frame(forest = paste("brisvane", rule), seconds = m$sec, peak_mb = m$peak_mb,
                                         error_cause_1 = m$value[[1]], error_cause_2 = m$value[[2]])
}
cat(sprintf("n = 5000, 10 predictors, 500 trees, %d threads; brisvane: nodesize 15, nsplit 10, 150 time points.\n\n",
            threads))
md_table(do.call(rbind, rows))
