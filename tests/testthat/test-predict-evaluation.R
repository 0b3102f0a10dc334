# Prediction as R users call it: arguments refused rather than swallowed,
# estimates at chosen times, fitted values, residuals and long data.

test_that("arguments a method does not know are refused, naming the one meant", {
  d <- survival::veteran
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age, data = d, ntree = 5, threads = 1, seed = 1)
  svm <- bris_rank_svm(survival::Surv(time, status) ~ karno + age, data = d)
  gehan <- bris_gehan(survival::Surv(time, status) ~ karno + age, data = d, lambda = 0.01)
  cases <- list(
    list(quote(predict(fit, data = d[1:5, ])), "unknown argument 'data' in predict\\(\\): did you mean 'newdata'\\?"),
    list(quote(predict(fit, d[1:5, ], type = "risk")), "'type'.*every estimate is returned at once.*'times'"),
    list(quote(predict(fit, d, predict.all = TRUE)), "'predict.all'.*did you mean 'per_tree'\\?"),
    list(quote(predict(fit, d, num.threads = 1)), "'num.threads'.*did you mean 'threads'\\?"),
    list(quote(predict(fit, new_data = d)), "'new_data'.*did you mean 'newdata'\\?"),
    list(quote(predict(fit, d, tims = 5)), "'tims'.*did you mean 'times'\\?"),
    list(quote(predict(fit, d, NULL, FALSE, FALSE, FALSE, FALSE, FALSE, NULL, FALSE, 99)), "no further unnamed arguments"),
    list(quote(predict(svm, data = d)), "'data'.*did you mean 'newdata'\\?"),
    list(quote(predict(gehan, d, type = "lp")), "'type'.*linear predictor"),
    list(quote(as.data.frame(fit, cases = 1)), "'cases' in as.data.frame\\(\\): as.data.frame\\(\\) knows 'estimates', 'times'"),
    list(quote(as.data.frame(predict(fit), tmes = 3)), "'tmes'.*did you mean 'times'\\?"),
    list(quote(fitted(fit, newdata = d)), "'newdata' in fitted\\(\\)"),
    list(quote(bris_score(fit, data = d)), "'data'.*did you mean 'newdata'\\?")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # Partial matches of our own names still work, as everywhere in R.
  expect_equal(predict(fit, d[1:3, ], thread = 1)$mortality, predict(fit, d[1:3, ], threads = 1)$mortality)
})

test_that("estimates at chosen times are read off the grid's step functions", {
  d <- survival::veteran
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age + celltype, data = d, ntree = 3, threads = 1, seed = 2,
                     ntime = 20, estimates = c("oob", "inbag"))
  grid <- fit$time_grid
  between <- (grid[-1] + grid[-length(grid)]) / 2
  times <- c(0, grid[1] / 2, grid, between, max(grid) + 100)
  expected_column <- c(0, 0, seq_along(grid), seq_along(between), length(grid))
  pick <- function(m, start) cbind(start, m)[, expected_column + 1, drop = FALSE]
  new <- predict(fit, d[1:30, ], threads = 1)
  at <- predict(fit, d[1:30, ], times = times, threads = 1)
  expect_equal(unname(at$survival), unname(pick(new$survival, 1)))
  expect_equal(unname(at$chf), unname(pick(new$chf, 0)))
  expect_equal(colnames(at$survival), format(times, trim = TRUE))
  expect_equal(at$times, times)
  expect_equal(at$mortality, new$mortality)
  # Out of bag: with 3 trees some cases are in every sample and stay NA at
  # every time, rather than taking the time-0 value.
  oob <- predict(fit, times = times)
  none <- is.na(fit$survival[, 1])
  expect_true(any(none) && !all(none))
  expect_true(all(is.na(oob$survival[none, ])))
  expect_equal(unname(oob$survival[!none, ]), unname(pick(fit$survival, 1)[!none, ]))
  # Long data at times: from the fit (out-of-bag and in-bag) and from a prediction.
  long <- as.data.frame(fit, estimates = c("oob", "inbag"), times = c(10, 100))
  expect_equal(nrow(long), 2 * 2 * nrow(d))
  inbag <- long[long$estimate == "inbag" & long$time == 100, ]
  expect_equal(inbag$survival, unname(fit$survival_inbag[, findInterval(100, grid)]))
  lp <- as.data.frame(new, times = c(10, 100))
  expect_equal(lp$survival, as.vector(predict(fit, d[1:30, ], times = c(10, 100), threads = 1)$survival))
  expect_equal(unique(lp$estimate), "new")
  expect_error(as.data.frame(at, times = 5), "predict again")
  expect_error(predict(fit, times = -1), "non-negative")
  expect_error(predict(fit, times = c(1, NA)), "finite")
  reg <- bris_forest(mpg ~ ., data = mtcars, ntree = 5, threads = 1, seed = 1)
  expect_error(predict(reg, times = 1), "survival and competing-risk forests only")
})

test_that("a single tree without bootstrap or splits reads off the Kaplan-Meier curve of survfit", {
  d <- survival::veteran
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age, data = d, ntree = 1, bootstrap = "none", nodesize = 1000,
                     threads = 1, seed = 1)
  times <- c(0, 0.5, 1, 3.5, 10, 25.2, 100, 587, 999, 1500)
  km <- summary(survival::survfit(survival::Surv(time, status) ~ 1, data = d), times = times, extend = TRUE)
  p <- predict(fit, d[1:2, ], times = times, threads = 1)
  expect_equal(unname(p$survival[1, ]), km$surv)
  expect_equal(unname(p$chf[2, ]), km$cumhaz)
})

test_that("competing-risk incidence and hazards at chosen times, and as long data", {
  mg <- mgus_cr()
  fit <- bris_forest(survival::Surv(etime, event) ~ age + sex + hgb + creat, data = mg, ntree = 10, threads = 1, seed = 1,
                     ntime = 15)
  grid <- fit$time_grid
  times <- c(0, grid[3], grid[3] + 0.5 * (grid[4] - grid[3]), 1e5)
  p <- predict(fit, mg[1:10, ], threads = 1)
  at <- predict(fit, mg[1:10, ], times = times, threads = 1)
  for (k in 1:2) {
    expect_equal(unname(at$cif[[k]]), unname(cbind(0, p$cif[[k]][, c(3, 3, length(grid))])))
    expect_equal(unname(at$chf[[k]]), unname(cbind(0, p$chf[[k]][, c(3, 3, length(grid))])))
  }
  long <- as.data.frame(at)
  expect_equal(nrow(long), 2 * 10 * length(times))
  expect_equal(long$cif[long$cause == "death"], as.vector(at$cif$death))
  expect_equal(levels(long$cause), fit$causes)
})

test_that("fitted() gives the out-of-bag predictions, residuals() observed minus them, nobs() the cases", {
  aq <- airquality
  reg <- bris_forest(Ozone ~ ., data = aq, ntree = 20, threads = 1, seed = 1)
  expect_equal(fitted(reg), reg$predicted)
  r <- residuals(reg)
  expect_equal(unname(r), aq$Ozone - unname(reg$predicted))
  expect_true(all(is.na(r[is.na(aq$Ozone)])))
  expect_equal(nobs(reg), nrow(aq))
  ex <- bris_forest(Ozone ~ ., data = aq, ntree = 20, threads = 1, seed = 1, na.action = na.exclude)
  expect_length(residuals(ex), nrow(aq))
  expect_equal(nobs(ex), sum(complete.cases(aq)))
  expect_equal(sum(!is.na(residuals(ex))), sum(!is.na(fitted(ex))))

  cls <- bris_forest(Species ~ ., data = iris, ntree = 20, threads = 1, seed = 1)
  expect_identical(fitted(cls), cls$predicted)
  expect_error(residuals(cls), "regression forests")
  srv <- bris_forest(survival::Surv(time, status) ~ karno + age, data = survival::veteran, ntree = 20, threads = 1, seed = 1)
  expect_equal(fitted(srv), srv$mortality)
  none <- bris_forest(survival::Surv(time, status) ~ karno + age, data = survival::veteran, ntree = 5, threads = 1, seed = 1,
                      bootstrap = "none")
  expect_error(fitted(none), "no out-of-bag estimates")
})

test_that("predictions of every family turn into long data", {
  reg <- bris_forest(mpg ~ ., data = mtcars, ntree = 10, threads = 1, seed = 1, quantiles = c(0.1, 0.9))
  p <- predict(reg, mtcars[1:4, ], threads = 1)
  d <- as.data.frame(p)
  expect_equal(names(d), c("case", "predicted", "q10%", "q90%", "estimate"))
  expect_equal(d$predicted, unname(p$predicted))
  cls <- bris_forest(Species ~ ., data = iris, ntree = 10, threads = 1, seed = 1)
  d <- as.data.frame(predict(cls, iris[c(1, 51, 101), ], threads = 1))
  expect_equal(nrow(d), 9)
  expect_equal(levels(d$class), levels(iris$Species))
  d <- as.data.frame(predict(cls))
  expect_equal(unique(d$estimate), "oob")
  mv <- bris_forest(bris_mv(Sepal.Length, Species) ~ ., data = iris, ntree = 5, threads = 1, seed = 1)
  d <- as.data.frame(predict(mv, iris[1:3, ], threads = 1))
  expect_equal(nrow(d), 6)
  expect_error(as.data.frame(predict(reg, mtcars[1:2, ], threads = 1), times = 1), "survival and competing")
})

test_that("times whose estimates would not fit in memory are refused before anything is made", {
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age, data = survival::veteran, ntree = 3, threads = 1,
                     seed = 1)
  expect_error(brisvane:::.check_times_memory(1e6, 1e6, 2), "would need about .* ask for fewer times")
  expect_output(print(predict(fit, survival::veteran[1:2, ], times = c(10, 20), threads = 1)), "2 chosen times")
})

test_that("out-of-bag estimates remade from the trees keep the rows na.exclude left out", {
  d <- MASS::Boston[1:200, ]
  d$medv[c(3, 10)] <- NA
  kept <- bris_forest(medv ~ ., data = d, ntree = 10, seed = 1, threads = 1, na.action = na.exclude)
  remade <- bris_forest(medv ~ ., data = d, ntree = 10, seed = 1, threads = 1, na.action = na.exclude,
                        estimates = "none")
  expect_length(fitted(remade), nrow(d))
  expect_equal(fitted(remade), fitted(kept))
  expect_equal(residuals(remade), residuals(kept))
  expect_true(all(is.na(residuals(remade)[c(3, 10)])))
})
