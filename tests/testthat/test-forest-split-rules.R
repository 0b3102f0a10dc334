# Every regression, classification and quantile split rule grows a forest
# through the grow routine: the same forest, estimates and error curve on
# 1 and 2 threads, and an out-of-bag error well below that of a constant
# guess (merely below it for the random rule).

rule_data <- function() {
  set.seed(14)
  n <- 160
  x <- data.frame(a = runif(n), b = rnorm(n), f = factor(sample(c("u", "v", "w"), n, TRUE)), c = runif(n))
  signal <- 3 * (x$a > 0.5) + (x$f == "w")
  list(x = x, real = signal + rnorm(n, sd = 0.5),
       class = factor(ifelse(signal + rnorm(n, sd = 0.4) > 1.5, "hi", ifelse(x$b > 0, "mid", "lo"))))
}

grow_rule <- function(y, x, rule, threads) {
  args <- brisvane:::.grow_args(NULL, NULL, x, y = data.frame(y = y), ntree = 25L, nodesize = 5L, nsplit = 0L,
                                splitrule = rule, seed = -11L, threads = threads,
                                quantiles = if (rule %in% c(18L, 19L)) c(0.1, 0.5, 0.9) else NULL)
  brisvane:::.grow_call(args)
}

test_that("each response rule grows the same forest on 1 and 2 threads and learns the signal", {
  d <- rule_data()
  cases <- list(
    list(rules = c(4L, 5L, 6L, 7L, 18L, 19L), y = d$real, perf = "perfRegr",
         guess = mean((d$real - mean(d$real))^2)),
    list(rules = c(4L, 8L, 9L, 10L, 21L, 22L), y = d$class, perf = "perfClas",
         guess = 1 - max(table(d$class)) / length(d$class)))
  for (cs in cases) {
    for (rule in cs$rules) {
      one <- grow_rule(cs$y, d$x, rule, 1L)
      two <- grow_rule(cs$y, d$x, rule, 2L)
      drop_time <- function(r) r[setdiff(names(r), "cTimeInternal")]
      expect_identical(drop_time(one), drop_time(two), info = paste("rule", rule))
      expect_gt(sum(one$leafCount), 25)
      # One row of errors per tree: overall, then (classification) per class.
      err <- matrix(one[[cs$perf]], ncol = 25L)
      last <- err[1, 25]
      expect_true(is.finite(last), info = paste("rule", rule))
      expect_lt(last, if (rule == 4L) cs$guess else 0.3 * cs$guess, label = paste("rule", rule, "out-of-bag error"))
    }
  }
})

test_that("the front end takes a rule's defaults and needs from the rule table", {
  d <- rule_data()
  surv <- data.frame(time = rexp(60), status = rep(0:1, 30), d$x[1:60, ])
  reg <- data.frame(y = d$real, d$x)
  cls <- data.frame(y = d$class, d$x)
  grow <- function(f, data, rule, ...) bris_forest(f, data = data, splitrule = rule, ntree = 1, seed = 1, threads = 1,
                                                   trace = FALSE, ...)
  # Survival and custom statistics take ten random points; the random rule
  # follows the data's default rule.
  cases <- list(list(survival::Surv(time, status) ~ ., surv, "logrank", 10L),
                list(survival::Surv(time, status) ~ ., surv, "random", 10L),
                list(y ~ ., reg, "random", 0L), list(y ~ ., reg, "custom", 10L),
                list(y ~ ., reg, "variance_heavy", 0L), list(y ~ ., cls, "random", 0L),
                list(y ~ ., cls, "custom", 10L))
  for (cs in cases) {
    fit <- grow(cs[[1]], cs[[2]], cs[[3]])
    expect_identical(fit$settings$nsplit, cs[[4]], info = cs[[3]])
    expect_identical(fit$settings$splitrule, cs[[3]])
  }
  expect_error(grow(y ~ ., reg, "quantile_local"), "needs 'quantiles'")
  expect_warning(grow(y ~ ., reg, "variance", custom_slot = 2), "'custom_slot' applies")
  expect_error(grow(y ~ ., reg, "variance", mahalanobis_matrix = diag(1)), "'mahalanobis_matrix' applies")
  # The Brier rule alone reads survival quantiles, with defaults of its own.
  expect_warning(grow(survival::Surv(time, status) ~ ., surv, "logrank", quantiles = 0.5), "apply to splitrule")
  expect_silent(grow(survival::Surv(time, status) ~ ., surv, "brier", quantiles = 0.5))
})
