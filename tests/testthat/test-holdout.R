# Holdout importance: trees grown without a variable, scored in blocks.

holdout_data <- function(n = 200, seed = 3) {
  set.seed(seed)
  x <- data.frame(matrix(runif(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5))))
  cbind(x, y = 4 * x$x1 + rnorm(n, sd = 0.3))
}

test_that("holding the signal variable out raises the error; holding noise out hardly does", {
  fit <- bris_forest(y ~ ., data = holdout_data(), ntree = 100, seed = 2, threads = 1)
  imp <- bris_holdout(fit, block_size = 10, threads = 1)
  expect_equal(unname(attr(imp, "holdout_blocks")), rep(2L, 5))
  expect_gt(imp["x1", 1], 0.5)
  expect_true(all(abs(imp[c("x2", "x3", "x4", "x5"), 1]) < 0.2 * imp["x1", 1]))
  expect_identical(bris_holdout(fit, block_size = 10, threads = 2), imp)
  cls <- bris_forest(factor(y > 2) ~ ., data = holdout_data(), ntree = 50, seed = 2, threads = 1)
  ic <- bris_holdout(cls, block_size = 5, threads = 1)
  expect_equal(colnames(ic), c("all", "FALSE", "TRUE"))
  expect_equal(rownames(ic)[which.max(ic[, 1])], "x1")
  d <- holdout_data()
  d$time <- rexp(nrow(d), exp(d$x1 * 2))
  d$status <- 1L
  srv <- bris_forest(survival::Surv(time, status) ~ x1 + x2 + x3, data = d, ntree = 30, seed = 2, threads = 1)
  is <- bris_holdout(srv, block_size = 5, threads = 1)
  expect_equal(rownames(is)[which.max(is[, 1])], "x1")
})

test_that("holdout blocks count the complete blocks of the trees without each variable", {
  d <- holdout_data(60)
  set.seed(9)
  held <- matrix(rbinom(5 * 20, 1, 0.4), 5, 20)
  args <- brisvane:::.grow_args(NULL, NULL, d[1:5], y = d["y"], ntree = 20L, nodesize = 5L, nsplit = 0L,
                                splitrule = 5L, mtry = 2L, seed = -3L, threads = 1L, forest = FALSE,
                                ens = character(0), perf = FALSE)
  raw <- brisvane:::.grow_call(args, vtryList = list(1L, held, 3L, 2L))
  expect_equal(raw$holdoutBlk, as.integer(rowSums(held) %/% 3))
  expect_length(raw$holdoutRegr, sum(rowSums(held) %/% 3))
  expect_false(anyNA(raw$holdoutRegr))
  # The blocks of a variable held out of no tree, and wrong requests.
  expect_error(brisvane:::.grow_call(args, vtryList = list(1L, t(held), 3L, 2L)), "vtry matrix must have 5 rows")
  expect_error(brisvane:::.grow_call(args, vtryList = list(1L, held, 0L, 2L)), "Holdout block size")
  expect_error(brisvane:::.grow_call(args, vtryList = list(1L, held * 0L, 3L, 2L)), "complete block")
  expect_error(bris_holdout(bris_forest(y ~ ., data = d, ntree = 10, seed = 1, threads = 1), vtry = 5),
               "'vtry' must be below")
})
