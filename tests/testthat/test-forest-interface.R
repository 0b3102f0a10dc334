# The x/y form of bris_forest(), messages that name the user's mistake, and
# the progress switch shared by the long-running functions.

# Everything but the call, the formula it was grown from and the fitting time.
expect_same_forest <- function(a, b, info = NULL) {
  strip <- function(f) {
    f[c("call", "formula", "terms")] <- NULL
    f$settings$seconds <- NULL
    f
  }
  a <- strip(a)
  b <- strip(b)
  differing <- Filter(function(nm) !identical(a[[nm]], b[[nm]]), union(names(a), names(b)))
  expect_identical(differing, character(0), info = info)
}

test_that("x and y grow the forest the formula grows, for every family", {
  v <- survival::veteran
  boston <- MASS::Boston[1:200, ]
  mg <- survival::mgus2[1:250, ]
  mg <- stats::na.omit(transform(mg, etime = ifelse(pstat == 0, futime, ptime),
                                 event = factor(ifelse(pstat == 0, 2 * death, 1), 0:2, c("cens", "pcm", "death")))
                       [c("etime", "event", "age", "sex", "hgb", "creat")])
  cases <- list(
    survival = list(f = survival::Surv(time, status) ~ ., d = v, x = v[setdiff(names(v), c("time", "status"))],
                    y = survival::Surv(v$time, v$status)),
    competing = list(f = survival::Surv(etime, event) ~ ., d = mg, x = mg[3:6], y = survival::Surv(mg$etime, mg$event)),
    regression = list(f = medv ~ ., d = boston, x = boston[-14], y = boston$medv),
    classification = list(f = Species ~ ., d = iris, x = iris[1:4], y = iris$Species),
    multivariate = list(f = cbind(mpg, qsec) ~ ., d = mtcars, x = mtcars[-c(1, 7)], y = mtcars[c("mpg", "qsec")]),
    mixed = list(f = bris_mv(Sepal.Length, Species) ~ ., d = iris, x = iris[2:4], y = iris[c(1, 5)]),
    unsupervised = list(f = ~ ., d = iris[1:4], x = iris[1:4], y = NULL))
  for (nm in names(cases)) {
    k <- cases[[nm]]
    by_formula <- bris_forest(k$f, data = k$d, ntree = 15, seed = 4, threads = 1, trace = FALSE)
    by_xy <- bris_forest(x = k$x, y = k$y, ntree = 15, seed = 4, threads = 1, trace = FALSE)
    expect_same_forest(by_xy, by_formula, info = nm)
  }
  # A matrix of predictors, given in the places of the formula and data;
  # predictions from new rows of x.
  m <- as.matrix(boston[-14])
  fit <- bris_forest(m, boston$medv, ntree = 15, seed = 4, threads = 1, trace = FALSE)
  by_formula <- bris_forest(medv ~ ., data = data.frame(m, medv = boston$medv), ntree = 15, seed = 4, threads = 1)
  expect_same_forest(fit, by_formula)
  expect_identical(predict(fit, as.data.frame(m[1:5, ]))$predicted, predict(by_formula, boston[1:5, ])$predicted)
  # Unnamed matrix columns are named x1, x2, ...; a predictor named y does not clash with the response.
  un <- bris_forest(x = unname(m[, 1:3]), y = boston$medv, ntree = 5, seed = 1, threads = 1)
  expect_identical(un$predictors, c("x1", "x2", "x3"))
  clash <- bris_forest(x = data.frame(y = boston$crim, z = boston$rm), y = boston$medv, ntree = 5, seed = 1, threads = 1)
  expect_identical(clash$predictors, c("y", "z"))
})

test_that("the x/y form and the formula form are not mixed, and sizes must agree", {
  expect_error(bris_forest(Species ~ ., data = iris, x = iris[1:4]), "not both")
  expect_error(bris_forest(x = iris[1:4], y = iris$Species[1:10]), "'y' has 10 cases and 'x' 150")
  expect_error(bris_forest(x = iris[1:4], y = iris[c(1, 5)]), "both have a column named 'Sepal.Length'")
  expect_error(bris_forest(y = iris$Species), "give the predictors 'x'")
  expect_error(bris_forest(), "give a formula and 'data', or the predictors 'x' and the response 'y'")
  expect_error(bris_forest(x = list(1:3)), "'x' must be a data frame or a matrix")
})

test_that("a misspelt variable, a swapped Surv() and a missing data argument are named", {
  v <- survival::veteran
  expect_error(bris_forest(survival::Surv(time, status) ~ kanro + age, data = v),
               "predictor 'kanro' not found in 'data'; did you mean 'karno'?", fixed = TRUE)
  expect_error(bris_forest(survival::Surv(tim, status) ~ karno, data = v),
               "response variable 'tim' not found in 'data'; did you mean 'time'", fixed = TRUE)
  expect_error(bris_forest(survival::Surv(time, status) ~ zzzzzz, data = v), "predictor 'zzzzzz' not found in 'data'$")
  expect_error(bris_rank_svm(survival::Surv(time, status) ~ kanro, data = v), "did you mean 'karno'")
  # Variables outside the data are still found where the formula was made.
  outside <- v$age
  expect_s3_class(bris_forest(survival::Surv(time, status) ~ karno + outside, data = v, ntree = 3, threads = 1),
                  "bris_forest")
  expect_error(bris_forest(survival::Surv(status, time) ~ karno + age, data = v),
               "'status' holds only 0/1 and 'time' many distinct values: are time and status swapped? Surv() takes the time first: Surv(time, status)",
               fixed = TRUE)
  expect_error(bris_forest(survival::Surv(time, status) ~ karno + age),
               "argument 'data' is missing: give the data frame that holds the formula's variables", fixed = TRUE)
  expect_error(bris_gehan(survival::Surv(time, status) ~ karno), "argument 'data' is missing")
})

test_that("trace takes TRUE, FALSE or seconds; a short run prints nothing; progress is a deprecated alias", {
  v <- survival::veteran
  expect_silent(bris_forest(survival::Surv(time, status) ~ ., data = v, ntree = 10, seed = 1, threads = 1, trace = TRUE))
  expect_silent(bris_forest(survival::Surv(time, status) ~ ., data = v, ntree = 10, seed = 1, threads = 1, trace = 2))
  expect_error(bris_forest(survival::Surv(time, status) ~ ., data = v, ntree = 10, trace = -1), "'trace' must be TRUE, FALSE")
  expect_error(bris_forest(survival::Surv(time, status) ~ ., data = v, ntree = 10, trace = NA), "'trace' must be TRUE, FALSE")
  air <- airquality
  quiet <- bris_impute(air, ntree = 10, seed = 1, threads = 1, trace = FALSE)
  expect_warning(old <- bris_impute(air, ntree = 10, seed = 1, threads = 1, progress = FALSE), "'progress' is deprecated")
  expect_identical(old, quiet)
  expect_silent(bris_impute(air, passes = 3, ntree = 5, seed = 1, threads = 1, trace = TRUE))
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = v, ntree = 10, seed = 1, threads = 1)
  expect_silent(bris_importance(fit, threads = 1, trace = TRUE))
  expect_silent(traced <- predict(fit, v[1:20, ], threads = 1, trace = TRUE))
  expect_identical(traced$mortality, predict(fit, v[1:20, ], threads = 1, trace = FALSE)$mortality)
  expect_error(predict(fit, v[1:20, ], trace = "yes"), "'trace' must be TRUE, FALSE")
})

test_that("a run longer than the pace prints the trees grown and the time left", {
  set.seed(1)
  n <- 3000
  d <- data.frame(y = rnorm(n), matrix(rnorm(n * 20), n))
  started <- proc.time()[["elapsed"]]
  out <- capture.output(fit <- bris_forest(y ~ ., data = d, ntree = 60, nodesize = 1, mtry = 20, seed = 1,
                                           threads = 1, trace = 1))
  took <- proc.time()[["elapsed"]] - started
  # Lines come only once more than a second has passed, each in the same form, with no blank lines.
  if (took > 3) expect_gt(length(out), 0)
  expect_true(all(grepl("^Trees Grown: +[0-9]+, +Time Remaining \\(sec\\): +[0-9]+ $", out)))
})
