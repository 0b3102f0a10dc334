# Out-of-bag accuracy against ranger at matching settings: 500 trees, the
# same mtry and the same trees' sizes.  ranger splits a node that holds more
# than min.node.size cases; brisvane one that holds at least 2 * nodesize,
# so nodesize 3 matches min.node.size 5 and nodesize 1 matches 1.

test_that("regression: out-of-bag MSE on Boston close to ranger's", {
  skip_if_not_installed("ranger")
  compare <- function(d) {
    ours <- bris_forest(medv ~ ., data = d, ntree = 500, mtry = 4, nodesize = 3, seed = 1)
    peer <- ranger::ranger(medv ~ ., data = d, num.trees = 500, mtry = 4, min.node.size = 5, seed = 1,
                           num.threads = 2)
    tail(ours$error, 1) / peer$prediction.error - 1
  }
  # On covariates cut into eight bins every out-of-bag case meets only
  # values seen in training, so where between two values a split point
  # lies cannot matter: the two forests must agree within 5%.
  binned <- MASS::Boston
  for (v in setdiff(names(binned), "medv"))
    binned[[v]] <- as.integer(cut(binned[[v]], unique(quantile(binned[[v]], 0:8 / 8)), include.lowest = TRUE))
  expect_lt(abs(compare(binned)), 0.05)
  # On the raw data our split points are the lower of the two values they
  # separate, ranger's the midpoints; out-of-bag cases between the two go
  # right here, and the MSE is about 6% above ranger's (midpoints bring it
  # level, measured at 10.00 against 10.01 over four seeds).
  expect_lt(abs(compare(MASS::Boston)), 0.10)
})

test_that("classification: out-of-bag misclassification within 0.02 of ranger's on iris and Pima", {
  skip_if_not_installed("ranger")
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  sets <- list(list(f = Species ~ ., d = iris), list(f = type ~ ., d = pima))
  for (s in sets) {
    p <- ncol(s$d) - 1
    ours <- bris_forest(s$f, data = s$d, ntree = 500, mtry = floor(sqrt(p)), nodesize = 1, seed = 1)
    peer <- ranger::ranger(s$f, data = s$d, num.trees = 500, mtry = floor(sqrt(p)), min.node.size = 1, seed = 1,
                           num.threads = 2)
    expect_lt(abs(ours$error[500, 1] - peer$prediction.error), 0.02)
  }
})

test_that("10%-90% out-of-bag quantile intervals cover about 80% of heteroscedastic data", {
  set.seed(11)
  n <- 1500
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
  d$y <- 3 * d$x1 + (0.2 + 2 * d$x1) * rnorm(n)
  fit <- bris_forest(y ~ ., data = d, ntree = 300, quantiles = c(0.1, 0.9), nodesize = 10, seed = 2)
  q <- fit$quantiles
  covered <- mean(d$y >= q[, 1] & d$y <= q[, 2])
  expect_lt(abs(covered - 0.8), 0.05)
  # The intervals follow the spread: wider where x1 is large.
  width <- q[, 2] - q[, 1]
  expect_gt(mean(width[d$x1 > 0.7]), 2 * mean(width[d$x1 < 0.3]))
})
