# Fixed-seed fits across every forest family and most options, for changes
# that must leave forests, estimates, errors and records as they were.
#
#   Rscript tools/fixed_seed.R save    FILE   # fits with the loaded build
#   Rscript tools/fixed_seed.R compare FILE   # fits again, reports differences
#
# Run `save` with the build before the change and `compare` with the build
# after it (R_LIBS picks the build).  Calls, formulas' environments and the
# fits' timings are left out of the comparison; everything else must be
# identical, bit for bit.
suppressPackageStartupMessages({
  library(brisvane)
  library(survival)
})
args <- commandArgs(TRUE)
if (length(args) != 2 || !args[1] %in% c("save", "compare")) {
  stop("usage: Rscript tools/fixed_seed.R save|compare FILE")
}

set.seed(7)
n <- 160
sim <- data.frame(
  x1 = rnorm(n), x2 = runif(n), x3 = rbinom(n, 3, 0.4),
  g = factor(sample(letters[1:5], n, TRUE)), h = factor(sample(c("u", "v"), n, TRUE))
)
lp <- sim$x1 + 0.5 * (sim$g %in% c("a", "c"))
sim$y <- lp + rnorm(n)
sim$cls <- factor(ifelse(lp + rnorm(n, sd = 0.7) > 0.3, "yes", "no"))
sim$cls3 <- cut(lp + rnorm(n), 3, labels = c("lo", "mid", "hi"))
tt <- rexp(n, exp(0.6 * lp)); cc <- rexp(n, 0.4)
sim$time <- pmin(tt, cc); sim$status <- as.numeric(tt <= cc)
sim$cause <- ifelse(sim$status == 1, 1 + rbinom(n, 1, plogis(sim$x2 - 0.5)), 0)
miss <- sim
miss$x1[sample(n, 20)] <- NA
miss$g[sample(n, 15)] <- NA
miss$y[sample(n, 10)] <- NA
miss$time[sample(n, 8)] <- NA
new <- sim[1:25, ]

q <- function(expr) suppressWarnings(suppressMessages(expr))
fit <- function(...) q(bris_forest(..., ntree = 25, seed = 11, trace = FALSE, threads = 1))

cases <- list(
  surv = function() fit(Surv(time, status) ~ x1 + x2 + x3 + g + h, sim, importance = "permute",
                        proximity = TRUE, var_used = TRUE, split_depth = TRUE, case_depth = TRUE),
  surv_rules = function() lapply(c("logrank", "logrankscore", "brier", "random"), function(r)
    fit(Surv(time, status) ~ x1 + x2 + g, sim, splitrule = r, nsplit = 5)),
  surv_missing = function() fit(Surv(time, status) ~ x1 + x2 + x3 + g, miss, importance = "permute"),
  surv_veteran = function() fit(Surv(time, status) ~ ., veteran, nsplit = 3, importance = "random"),
  surv_predict = function() { f <- fit(Surv(time, status) ~ x1 + x2 + g, sim); q(predict(f, new, proximity = TRUE, case_depth = TRUE)) },
  competing = function() fit(Surv(time, factor(cause)) ~ x1 + x2 + x3 + g, sim, importance = "permute"),
  competing_rules = function() lapply(c("cr_gray", "cr_logrank", "random"), function(r)
    fit(Surv(time, factor(cause)) ~ x1 + x2 + g, sim, splitrule = r)),
  regression = function() fit(y ~ x1 + x2 + x3 + g + h, sim, importance = "permute", proximity = TRUE),
  regression_rules = function() lapply(c("variance", "variance_unweighted", "variance_heavy", "quantile", "quantile_local", "random"), function(r)
    fit(y ~ x1 + x2 + g, sim, splitrule = r, nsplit = 4, quantiles = c(0.25, 0.5, 0.75))),
  regression_missing = function() fit(y ~ x1 + x2 + x3 + g, miss),
  quantiles = function() fit(y ~ x1 + x2 + g, sim, quantiles = c(0.1, 0.5, 0.9)),
  classification = function() fit(cls ~ x1 + x2 + x3 + g + h, sim, importance = "permute"),
  classification3 = function() fit(cls3 ~ x1 + x2 + x3 + g, sim, class_error = "brier"),
  class_rules = function() lapply(c("gini", "gini_unweighted", "gini_heavy", "auc", "entropy", "random"), function(r)
    fit(cls ~ x1 + x2 + g, sim, splitrule = r)),
  class_predict = function() { f <- fit(cls3 ~ x1 + x2 + g, sim); q(predict(f, new)) },
  multivariate = function() fit(bris_mv(y, cls) ~ x1 + x2 + g, sim),
  mv_rules = function() lapply(c("multivariate_unweighted", "multivariate_heavy", "random"), function(r)
    fit(bris_mv(y, x3) ~ x1 + x2 + g, sim, splitrule = r)),
  unsup_rules = function() lapply(c("unsupervised_unweighted", "unsupervised_heavy"), function(r)
    fit(~ x1 + x2 + x3 + g, sim, splitrule = r)),
  importance_joint = function() { f <- fit(cls3 ~ x1 + x2 + g, sim); q(bris_importance(f, joint = TRUE, threads = 1)) },
  unsupervised = function() fit(~ x1 + x2 + x3 + g, sim),
  no_bootstrap = function() fit(y ~ x1 + x2 + g, sim, bootstrap = "none", nodesize = 5),
  swor = function() fit(cls ~ x1 + x2 + g, sim, sampling = "without.replacement"),
  impute = function() q(bris_impute(data = miss[, c("x1", "x2", "x3", "g", "y")], ntree = 25, seed = 3)),
  partial = function() { f <- fit(y ~ x1 + x2 + g, sim); q(bris_partial(f, "x1")) },
  holdout = function() { f <- fit(y ~ x1 + x2 + g, sim); q(bris_holdout(f, threads = 1)) },
  minimal_depth = function() { f <- fit(Surv(time, status) ~ x1 + x2 + g, sim, var_used = TRUE, split_depth = TRUE); q(bris_min_depth(f)) }
)

# Drops what legitimately differs between runs of identical forests.
strip <- function(x) {
  if (is.environment(x) || is.function(x)) return(NULL)
  if (is.list(x)) {
    drop <- names(x) %in% c("call", "seconds")
    if (any(drop)) x <- x[!drop]
    x[] <- lapply(x, strip)
  }
  attr(x, ".Environment") <- NULL
  x
}

results <- lapply(names(cases), function(nm) {
  r <- tryCatch(strip(cases[[nm]]()), error = function(e) structure(conditionMessage(e), class = "fixed_seed_error"))
  if (inherits(r, "fixed_seed_error")) message(nm, ": error: ", r)
  r
})
names(results) <- names(cases)

if (args[1] == "save") {
  saveRDS(results, args[2])
  cat(length(results), "cases saved to", args[2], "\n")
} else {
  base <- readRDS(args[2])
  bad <- 0
  for (nm in union(names(base), names(results))) {
    same <- identical(base[[nm]], results[[nm]])
    if (!same) {
      bad <- bad + 1
      cat("DIFFERS:", nm, "\n")
      print(all.equal(base[[nm]], results[[nm]], tolerance = 0))
    }
  }
  cat(if (bad == 0) "all" else bad, if (bad == 0) "cases identical\n" else "cases differ\n")
  quit(status = bad > 0)
}
