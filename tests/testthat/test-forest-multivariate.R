# Multivariate, unsupervised, Mahalanobis and custom-rule forests through
# bris_forest(): per-response estimates and errors against separate
# forests, proximity clustering, thread independence, and bad input.

mv_data <- function(n = 240, seed = 11) {
  set.seed(seed)
  x <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n), x4 = rnorm(n), x5 = rnorm(n))
  x$y1 <- 4 * x$x1 + 2 * (x$x2 > 0.5) + rnorm(n, sd = 0.5)
  x$y2 <- 3 * sin(3 * x$x3) + x$x1 + rnorm(n, sd = 0.5)
  x$g <- factor(ifelse(x$x2 + 0.3 * x$x4 > 0.5, "hi", "lo"))
  x
}

test_that("a multivariate forest predicts each response about as well as separate forests", {
  d <- mv_data()
  mv <- bris_forest(cbind(y1, y2) ~ x1 + x2 + x3 + x4 + x5, data = d, ntree = 150, seed = 3, threads = 2)
  expect_s3_class(mv, "bris_multivariate")
  expect_identical(mv$responses, c("y1", "y2"))
  expect_identical(dim(mv$error), c(150L, 2L))
  expect_identical(dim(mv$predicted), c(nrow(d), 2L))
  for (name in c("y1", "y2")) {
    one <- bris_forest(stats::reformulate(c("x1", "x2", "x3", "x4", "x5"), name), data = d, ntree = 150, seed = 3,
                       threads = 2)
    separate <- utils::tail(one$error, 1)
    joint <- utils::tail(mv$error[, name], 1)
    # Both responses share a predictor; the joint forest splits for both.
    expect_lt(joint, 1.35 * separate)
    expect_equal(mv$outcomes[[name]]$error, mv$error[, name])
    # The out-of-bag error is the mean squared error of the out-of-bag
    # predictions.
    expect_equal(joint, mean((mv$predicted[[name]] - d[[name]])^2, na.rm = TRUE))
  }
  expect_output(print(mv), "out-of-bag error by response")
  long <- as.data.frame(mv)
  expect_identical(nrow(long), 2L * nrow(d))
  expect_identical(unique(long$response), c("y1", "y2"))
  expect_s3_class(summary(mv), "summary.bris_multivariate")
})

test_that("mixed numeric and factor responses give means, class probabilities and both errors", {
  d <- mv_data()
  fit <- bris_forest(bris_mv(y1, g) ~ x1 + x2 + x3 + x4, data = d, ntree = 80, seed = 5, threads = 1,
                     splitrule = "multivariate_heavy")
  expect_identical(fit$responses, c("y1", "g"))
  expect_true(is.numeric(fit$predicted$y1))
  expect_true(is.factor(fit$predicted$g))
  p <- fit$outcomes$g$probability
  expect_identical(colnames(p), levels(d$g))
  scored <- stats::complete.cases(p)
  expect_equal(unname(rowSums(p[scored, ])), rep(1, sum(scored)))
  # The factor's error is the misclassification of the out-of-bag vote.
  expect_equal(utils::tail(fit$error[, "g"], 1), mean(fit$predicted$g[scored] != d$g[scored]))
  expect_lt(utils::tail(fit$error[, "g"], 1), 0.25)
  # A character response is a factor.
  d$h <- as.character(d$g)
  fit2 <- bris_forest(bris_mv(y2, h) ~ x1 + x2 + x3, data = d, ntree = 5, seed = 5, threads = 1)
  expect_true(is.factor(fit2$predicted$h))
})

test_that("an unsupervised forest's proximity separates the iris species", {
  fit <- bris_forest(~ ., data = iris[1:4], ntree = 200, seed = 7, threads = 2, proximity = TRUE)
  expect_s3_class(fit, "bris_unsupervised")
  prox <- fit$proximity
  same <- outer(iris$Species, iris$Species, "==")
  diag(same) <- NA
  within <- mean(prox[which(same)])
  between <- mean(prox[which(!same)])
  expect_gt(within, 3 * between)
  clusters <- stats::cutree(stats::hclust(stats::as.dist(1 - prox), "average"), 3)
  agreement <- sum(apply(table(clusters, iris$Species), 1, max)) / nrow(iris)
  expect_gt(agreement, 0.8)
  expect_output(print(fit), "unsupervised")
})

test_that("Mahalanobis splitting grows with an estimated or a fixed inverse", {
  d <- mv_data(150)
  est <- bris_forest(cbind(y1, y2) ~ x1 + x2 + x3 + x4, data = d, ntree = 60, seed = 2, threads = 1,
                     splitrule = "mahalanobis")
  fixed <- bris_forest(cbind(y1, y2) ~ x1 + x2 + x3 + x4, data = d, ntree = 60, seed = 2, threads = 1,
                       splitrule = "mahalanobis", mahalanobis_matrix = diag(2))
  joint <- bris_forest(cbind(y1, y2) ~ x1 + x2 + x3 + x4, data = d, ntree = 60, seed = 2, threads = 1)
  for (fit in list(est, fixed)) {
    expect_identical(fit$settings$splitrule, "mahalanobis")
    expect_true(all(utils::tail(fit$error, 1) < 1.3 * utils::tail(joint$error, 1)))
  }
  expect_false(identical(est$leaf_count, fixed$leaf_count) && identical(est$predicted, fixed$predicted))
})

test_that("the custom rule with the default log-rank statistic matches the log-rank rule", {
  vet <- survival::veteran
  f <- survival::Surv(time, status) ~ trt + celltype + karno + diagtime + age + prior
  one <- bris_forest(f, data = vet, ntree = 100, seed = 9, threads = 1)
  custom <- bris_forest(f, data = vet, ntree = 100, seed = 9, threads = 1, splitrule = "custom")
  expect_lt(abs(utils::tail(custom$error, 1) - utils::tail(one$error, 1)), 0.03)
  mv <- bris_forest(bris_mv(y1, g) ~ x1 + x2 + x3, data = mv_data(120), ntree = 20, seed = 9, threads = 1,
                    splitrule = "custom")
  expect_true(all(utils::tail(mv$error, 1) < c(2, 0.4)))
  expect_error(bris_forest(f, data = vet, ntree = 2, seed = 9, threads = 1, splitrule = "custom", custom_slot = 6),
               "Custom split rule not registered: +6")
})

test_that("multivariate, unsupervised, Mahalanobis and custom forests do not depend on the thread count", {
  d <- mv_data(120)
  grow <- function(threads, ...) bris_forest(..., data = d, ntree = 12, seed = 4, threads = threads)
  cases <- list(
    list(bris_mv(y1, y2, g) ~ x1 + x2 + x3 + x4 + x5, ytry = 2),
    list(cbind(y1, y2) ~ x1 + x2 + x3 + x4 + x5, splitrule = "mahalanobis"),
    list(~ x1 + x2 + x3 + x4 + x5, proximity = TRUE),
    list(bris_mv(y1, g) ~ x1 + x2 + x3, splitrule = "custom", response_weights = c(1, 2)))
  for (args in cases) {
    a <- do.call(grow, c(list(1), args))
    b <- do.call(grow, c(list(2), args))
    a$settings$seconds <- b$settings$seconds <- NULL
    a$call <- b$call <- NULL
    expect_identical(a, b)
  }
})

test_that("bad multivariate and unsupervised requests are refused clearly", {
  d <- mv_data(60)
  d$z <- complex(real = d$x1, imaginary = 0)
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, ytry = 3, ntree = 2),
               "'ytry' must not exceed the number of responses \\(2\\)")
  expect_error(bris_forest(~ x1 + x2 + x3, data = d, ytry = 3, ntree = 2),
               "'ytry' must not exceed the number of predictors less one \\(2\\)")
  expect_error(bris_forest(~ x1, data = d, ntree = 2), "at least two predictors")
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, splitrule = "mahalanobis",
                           mahalanobis_matrix = diag(3), ntree = 2), "2 x 2 matrix")
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, splitrule = "mahalanobis",
                           mahalanobis_matrix = matrix(c(1, 0.5, 0, 1), 2), ntree = 2), "must be symmetric")
  expect_error(bris_forest(bris_mv(y1, g) ~ x1 + x2, data = d, splitrule = "mahalanobis", ntree = 2),
               "needs numeric responses; 'g' is a factor")
  expect_error(bris_forest(bris_mv(y1, z) ~ x1 + x2, data = d, ntree = 2), "'z' must be numeric or a factor")
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, response_weights = c(1, -1), ntree = 2),
               "'response_weights' must be 2 finite non-negative weights")
  for (slot in list(0, 17, 2.5, NA, "a"))
    expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, splitrule = "custom", custom_slot = slot,
                             ntree = 2), "'custom_slot' must be a whole number from 1 to 16")
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, splitrule = "gini", ntree = 2),
               "'splitrule' must be one of")
  expect_error(bris_forest(cbind(y1) ~ x1 + x2, data = d, ntree = 2), "at least two responses")
  expect_error(bris_forest(cbind(y1, y2) ~ x1 + x2, data = d, importance = "permute", ntree = 2),
               "not available for multivariate forests")
})

test_that("predict() on a multivariate forest gives per-response estimates and test errors", {
  d <- mv_data(200)
  train <- d[1:150, ]
  test <- d[151:200, ]
  fit <- bris_forest(bris_mv(y1, g) ~ x1 + x2 + x3 + x4, data = train, ntree = 40, seed = 8, threads = 1,
                     estimates = c("oob", "inbag"))
  # The training cases through the forest: the in-bag estimates.
  again <- predict(fit, train, threads = 1)
  expect_equal(again$predicted$y1, unname(fit$predicted_inbag$y1), ignore_attr = TRUE)
  expect_equal(as.character(again$predicted$g), as.character(fit$predicted_inbag$g))
  p <- predict(fit, test, threads = 2)
  expect_identical(p$family, "multivariate")
  expect_equal(unname(p$error[["y1"]]), mean((p$predicted$y1 - test$y1)^2))
  expect_equal(unname(p$error[["g"]]), mean(p$predicted$g != test$g))
  # Without the responses: estimates only.
  q <- predict(fit, test[c("x1", "x2", "x3", "x4")], threads = 1)
  expect_null(q$error)
  expect_equal(q$predicted, p$predicted)
  expect_output(print(p), "Multivariate forest prediction")
  oob <- predict(fit)
  expect_equal(oob$predicted, fit$predicted)
})

test_that("as.data.frame keeps numbers numeric and classes factors", {
  num <- bris_forest(bris_mv(mpg, disp) ~ ., data = mtcars, ntree = 20, seed = 1, threads = 1)
  long <- as.data.frame(num, estimates = c("oob", "inbag"))
  expect_identical(names(long), c("case", "response", "observed", "predicted", "estimate"))
  expect_true(is.numeric(long$observed) && is.numeric(long$predicted))
  oob <- long[long$estimate == "oob" & long$response == "disp", ]
  expect_identical(oob$observed, mtcars$disp)
  expect_identical(oob$predicted, num$predicted$disp)
  expect_identical(as.data.frame(num, response = "mpg")$predicted, num$predicted$mpg)

  mixed <- bris_forest(bris_mv(Sepal.Length, Species) ~ ., data = iris, ntree = 20, seed = 1, threads = 1)
  parts <- as.data.frame(mixed)
  expect_identical(names(parts), c("Sepal.Length", "Species"))
  expect_true(is.numeric(parts$Sepal.Length$observed) && is.numeric(parts$Sepal.Length$predicted))
  expect_identical(parts$Species$observed, iris$Species)
  expect_identical(parts$Species$predicted, mixed$predicted$Species)
  expect_identical(levels(parts$Species$predicted), levels(iris$Species))
  expect_identical(as.data.frame(mixed, response = "Species"), parts$Species)
  expect_error(as.data.frame(mixed, response = "Petal.Width"), "'response' must be one of")
})
