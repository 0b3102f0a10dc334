# Out-of-bag accuracy against ranger at matching settings: 500 trees, the
# same mtry and the same trees' sizes.  ranger splits a node that holds more
# than min.node.size cases; brisvane one that holds at least 2 * nodesize,
# so nodesize 3 matches min.node.size 5 and nodesize 1 matches 1.

test_that("regression: out-of-bag MSE on Boston close to ranger's", {
  skip_if_not_installed("ranger")
  ours <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 500, mtry = 4, nodesize = 3, seed = 1)
  peer <- ranger::ranger(medv ~ ., data = MASS::Boston, num.trees = 500, mtry = 4, min.node.size = 5, seed = 1,
                         num.threads = 2)
  expect_lt(abs(tail(ours$error, 1) / peer$prediction.error - 1), 0.05)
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
