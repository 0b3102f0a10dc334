# Each tree's estimate of new cases: their mean over the trees is the
# forest's estimate, whether read off the kept terminal records or asked
# of each tree alone.
library(survival)

test_that("per-tree means and probabilities average to the forest's estimates", {
  boston <- MASS::Boston
  test <- boston[1:25, ]
  test$rm[3] <- NA   # sent down by each tree's own random stream
  fast <- bris_forest(medv ~ ., data = boston[-(1:25), ], ntree = 30, seed = 3, threads = 1)
  slow <- bris_forest(medv ~ ., data = boston[-(1:25), ], ntree = 30, seed = 3, threads = 1, keep_terminal = FALSE)
  p <- predict(fast, test, threads = 1, per_tree = TRUE)
  expect_equal(dim(p$per_tree), c(25L, 30L))
  expect_equal(rownames(p$per_tree), rownames(test))
  expect_equal(rowMeans(p$per_tree), p$predicted, tolerance = 1e-12)
  # the trees answer alone with the same values as their kept records (the
  # case with a missing value aside: the two walks draw its way apart)
  q <- predict(slow, test, threads = 1, per_tree = TRUE)
  expect_equal(rowMeans(q$per_tree), q$predicted, tolerance = 1e-12)
  expect_equal(q$per_tree[-3, ], p$per_tree[-3, ], tolerance = 1e-12)
  expect_true(all(apply(p$per_tree, 1, sd) > 0))

  cls <- bris_forest(Species ~ ., data = iris[-(1:5 * 10), ], ntree = 25, seed = 2, threads = 1)
  q <- predict(cls, iris[1:5 * 10, ], threads = 1, per_tree = TRUE)
  expect_equal(dim(q$per_tree), c(5L, 3L, 25L))
  expect_equal(dimnames(q$per_tree)[[2]], levels(iris$Species))
  expect_equal(apply(q$per_tree, c(1, 2), mean), q$probability, tolerance = 1e-12)
  expect_equal(apply(q$per_tree, c(1, 3), sum), matrix(1, 5, 25), tolerance = 1e-12, ignore_attr = TRUE)
  slow <- bris_forest(Species ~ ., data = iris[-(1:5 * 10), ], ntree = 25, seed = 2, threads = 1,
                      keep_terminal = FALSE)
  expect_equal(predict(slow, iris[1:5 * 10, ], threads = 1, per_tree = TRUE)$per_tree, q$per_tree,
               tolerance = 1e-12)
})

test_that("per-tree mortality averages to the forest's mortality, per cause with competing risks", {
  fit <- bris_forest(Surv(time, status) ~ ., data = veteran[-(1:20), ], ntree = 20, seed = 1, threads = 1)
  p <- predict(fit, veteran[1:20, ], threads = 1, per_tree = TRUE)
  expect_equal(dim(p$per_tree), c(20L, 20L))
  expect_equal(rowMeans(p$per_tree), p$mortality, tolerance = 1e-12)
  kept <- bris_forest(Surv(time, status) ~ ., data = veteran[-(1:20), ], ntree = 20, seed = 1, threads = 1,
                      keep_terminal = TRUE)
  expect_equal(predict(kept, veteran[1:20, ], threads = 1, per_tree = TRUE)$per_tree, p$per_tree, tolerance = 1e-12)

  d <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin", "edema")])
  d$status <- factor(d$status, 0:2, c("censored", "transplant", "death"))
  cr <- bris_forest(Surv(time, status) ~ ., data = d[-(1:15), ], ntree = 10, seed = 1, threads = 1)
  q <- predict(cr, d[1:15, ], threads = 1, per_tree = TRUE)
  expect_equal(dim(q$per_tree), c(15L, 2L, 10L))
  expect_equal(apply(q$per_tree, c(1, 2), mean), q$mortality, tolerance = 1e-12)
  kept <- bris_forest(Surv(time, status) ~ ., data = d[-(1:15), ], ntree = 10, seed = 1, threads = 1,
                      keep_terminal = TRUE)
  expect_equal(predict(kept, d[1:15, ], threads = 1, per_tree = TRUE)$per_tree, q$per_tree, tolerance = 1e-12)
})

test_that("per_tree is refused without new data, for other forests and when too large", {
  fit <- bris_forest(mpg ~ ., data = mtcars, ntree = 10, seed = 1, threads = 1)
  expect_error(predict(fit, per_tree = TRUE), "'per_tree' needs 'newdata'")
  expect_error(predict(fit, mtcars, per_tree = NA), "per_tree")
  expect_null(predict(fit, mtcars, threads = 1)$per_tree)
  mv <- bris_forest(bris_mv(mpg, cyl) ~ ., data = mtcars, ntree = 5, seed = 1, threads = 1)
  expect_error(predict(mv, mtcars, per_tree = TRUE), "not available for multivariate")
  ns <- asNamespace("brisvane")
  real <- ns$.memory_limit
  assignInNamespace(".memory_limit", function() 1000, "brisvane")
  on.exit(assignInNamespace(".memory_limit", real, "brisvane"))
  expect_error(predict(fit, mtcars, per_tree = TRUE), "would need about 6.2 kB for 32 cases by 10 trees")
})
