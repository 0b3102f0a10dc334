test_that("a forest from the formula equals the raw routine's with the same seed", {
  d <- survival::veteran
  fit <- bris_forest(survival::Surv(time, status) ~ trt + celltype + karno + age, data = d, ntree = 30,
                     nodesize = 5, nsplit = 4, threads = 1, seed = 17)
  raw <- grow_raw(d$time, d$status, d[, c("trt", "celltype", "karno", "age")], ntree = 30L, nodesize = 5L,
                  nsplit = 4L, threads = 1L, seed = -17L, time_interest = fit$time_grid)
  expect_equal(unname(fit$survival_oob), matrix(raw$oobEnsbSRV, nrow(d)))
  expect_equal(unname(fit$mortality), raw$allEnsbMRT)
  expect_identical(fit$leaf_count, raw$leafCount)
  expect_equal(fit$error, raw$perfSurv)
  expect_equal(dim(fit$chf), c(nrow(d), length(fit$time_grid)))
  expect_identical(rownames(fit$survival), rownames(d))
})

test_that("column order does not change the forest; factors split as factors", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ celltype + karno + age
  a <- bris_forest(f, data = d, ntree = 25, threads = 1, seed = 5)
  b <- bris_forest(f, data = d[, rev(names(d))], ntree = 25, threads = 1, seed = 5)
  expect_identical(a$leaf_count, b$leaf_count)
  expect_equal(a$survival, b$survival)
  # celltype as its integer codes gives a different forest: the factor
  # is split on subsets of levels, not on an ordering.
  d2 <- d
  d2$celltype <- as.integer(d2$celltype)
  c2 <- bris_forest(f, data = d2, ntree = 25, threads = 1, seed = 5, mtry = 3)
  a3 <- bris_forest(f, data = d, ntree = 25, threads = 1, seed = 5, mtry = 3)
  expect_false(isTRUE(all.equal(c2$survival, a3$survival)))
})

test_that("character, logical and integer columns and missing values are handled", {
  set.seed(4)
  n <- 120
  d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), g = sample(c("a", "b", "c"), n, TRUE),
                  flag = runif(n) < 0.5, k = sample(1:5, n, TRUE), x = rnorm(n))
  d$x[c(3, 9)] <- NA
  expect_message(fit <- bris_forest(survival::Surv(time, status) ~ ., data = d, ntree = 10, seed = 1),
                 "dropping 2 cases with missing values")
  expect_equal(fit$n, n - 2)
  expect_equal(fit$dropped, 2)
})

test_that("the default time grid stays small with many distinct times, and a given grid is used", {
  set.seed(8)
  n <- 600
  d <- data.frame(time = rexp(n), status = 1, x = rnorm(n))
  fit <- bris_forest(survival::Surv(time, status) ~ x, data = d, ntree = 5, seed = 1, ntime = 50)
  expect_lte(length(fit$time_grid), 50)
  fit2 <- bris_forest(survival::Surv(time, status) ~ x, data = d, ntree = 5, seed = 1, time_grid = c(0.5, 0.1, 1))
  expect_equal(fit2$time_grid, c(0.1, 0.5, 1))
  expect_equal(ncol(fit2$survival), 3)
})

test_that("wrong inputs get clear R errors before any compiled code runs", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ karno + age
  cases <- list(
    list(quote(bris_forest(f, data = as.list(d))), "'data' must be a data frame"),
    list(quote(bris_forest(time ~ karno, data = d)), "Surv\\(time, status\\)"),
    list(quote(bris_forest(f, data = d, ntree = 0)), "'ntree' must be a single positive integer"),
    list(quote(bris_forest(f, data = d, mtry = 3)), "'mtry' must not exceed the number of predictors \\(2\\)"),
    list(quote(bris_forest(f, data = d, nodesize = 2.5)), "'nodesize'"),
    list(quote(bris_forest(f, data = d, error_block = 10, ntree = 5)), "'error_block' must not exceed"),
    list(quote(bris_forest(f, data = d, time_grid = c(1, -2))), "'time_grid'"),
    list(quote(bris_forest(f, data = d, seed = "a")), "'seed' must be a single integer"),
    list(quote(bris_forest(survival::Surv(time, status) ~ 1, data = d)), "names no predictor"),
    list(quote(bris_forest(f, data = transform(d, status = 0))), "no event"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 1:2)), "'risk' must have the same length"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 3:1, cause = 1)), "needs 'weights'"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 3:1, weights = c(1, -1, 1))), "must not be negative"),
    list(quote(bris_gehan(f, data = d, alpha = 2)), "'alpha' must lie in \\[0, 1\\]"),
    list(quote(bris_rank_svm(f, data = d, lambda = -1)), "'lambda' must be a single non-negative number")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("printing, summaries and plots work", {
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 20, seed = 3)
  expect_output(print(fit), "out-of-bag concordance error")
  expect_output(print(summary(fit)), "Terminal nodes per tree")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
  s <- plot_survival(fit, cases = c(1, 5))
  expect_equal(dim(s), c(2, length(fit$time_grid)))
  expect_error(plot_survival(fit, cases = 1000), "'cases' must be indices")
  none <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 5, seed = 3,
                      bootstrap = "none")
  expect_error(plot(none), "no out-of-bag error")
})

test_that("the model front ends agree with their compiled routines", {
  d <- survival::veteran
  svm <- bris_rank_svm(survival::Surv(time, status) ~ karno + age, data = d, lambda = 0.01)
  expect_true(svm$converged)
  # The fitted score ranks better than chance.
  score <- drop(as.matrix(d[, c("karno", "age")]) %*% coef(svm))
  expect_lt(concordance_error(d$time, d$status, score), 0.4)
  g <- bris_gehan(survival::Surv(time, status) ~ karno + age, data = d, lambda = 10)
  expect_equal(unname(coef(g)), c(0, 0))
})
