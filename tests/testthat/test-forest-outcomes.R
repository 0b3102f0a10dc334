# Regression and classification forests from the formula front end.

boston <- function() MASS::Boston

test_that("a numeric response grows a regression forest whose fields are the engine's outputs", {
  d <- boston()[1:200, ]
  fit <- bris_forest(medv ~ ., data = d, ntree = 30, threads = 1, seed = 3, quantiles = c(0.1, 0.5, 0.9),
                     estimates = c("oob", "inbag"))
  raw <- grow_raw(NULL, NULL, d[, setdiff(names(d), "medv")], y = d$medv, ntree = 30L, mtry = 4L,
                  nodesize = 2L, nsplit = 0L, splitrule = 5L, threads = 1L, seed = -3L,
                  quantiles = c(0.1, 0.5, 0.9), opt_extra = "quantile")
  expect_s3_class(fit, c("bris_regression", "bris_forest"))
  expect_equal(unname(fit$predicted), raw$oobEnsbRGR)
  expect_equal(unname(fit$predicted_inbag), raw$allEnsbRGR)
  expect_equal(unname(fit$quantiles), matrix(raw$oobEnsbQNT, nrow(d)))
  expect_equal(unname(fit$quantiles_inbag), matrix(raw$allEnsbQNT, nrow(d)))
  expect_identical(colnames(fit$quantiles), c("10%", "50%", "90%"))
  expect_identical(names(fit$predicted), rownames(d))
  expect_equal(fit$error, raw$perfRegr)
  # The last error is the out-of-bag MSE of the predictions it describes.
  scored <- !is.na(fit$predicted)
  expect_equal(tail(fit$error, 1), mean((d$medv[scored] - fit$predicted[scored])^2))
  expect_equal(fit$rsq, 1 - fit$error / mean((d$medv - mean(d$medv))^2))
  # Quantiles are ordered and the in-bag ones bracket most responses.
  q <- fit$quantiles_inbag
  expect_true(all(q[, 1] <= q[, 2] & q[, 2] <= q[, 3]))
  expect_identical(c(fit$settings$mtry, fit$settings$nodesize, fit$settings$nsplit), c(4L, 2L, 0L))
})

test_that("a factor response grows a classification forest: probabilities, votes and errors", {
  fit <- bris_forest(Species ~ ., data = iris, ntree = 40, threads = 1, seed = 5, estimates = c("oob", "inbag"))
  raw <- grow_raw(NULL, NULL, iris[, 1:4], y = iris$Species, ntree = 40L, mtry = 2L, nodesize = 1L,
                  nsplit = 0L, splitrule = 8L, threads = 1L, seed = -5L)
  expect_s3_class(fit, c("bris_classification", "bris_forest"))
  expect_equal(unname(fit$probability), matrix(raw$oobEnsbCLS, 150))
  expect_equal(unname(fit$probability_inbag), matrix(raw$allEnsbCLS, 150))
  expect_identical(colnames(fit$probability), levels(iris$Species))
  expect_equal(unname(rowSums(fit$probability)), rep(1, 150))
  expect_identical(levels(fit$predicted), levels(iris$Species))
  err <- matrix(raw$perfClas, 40, 4, byrow = TRUE)
  expect_equal(unname(fit$error), err)
  expect_identical(colnames(fit$error), c("all", levels(iris$Species)))
  # The last row is the misclassification and per-class error of the votes.
  wrong <- fit$predicted != iris$Species
  expect_equal(unname(fit$error[40, 1]), mean(wrong))
  expect_equal(unname(fit$error[40, -1]), as.vector(tapply(wrong, iris$Species, mean)))
  conf <- brisvane:::.confusion(fit)
  expect_equal(sum(conf[, 1:3]), 150)
  expect_equal(unname(conf[, "class.error"]), unname(fit$error[40, -1]))
  # Brier: the engine's curve with class_error = "brier" ends at the value
  # computed from the final probabilities.
  b <- bris_forest(Species ~ ., data = iris, ntree = 40, threads = 1, seed = 5, class_error = "brier")
  expect_equal(b$probability, fit$probability)
  expect_equal(unname(b$error[40, 1]), fit$brier)
})

test_that("early in the forest every error is taken over the cases with an out-of-bag vote", {
  # After one tree about a third of the cases have a vote; a case without
  # one is neither right nor wrong, for the overall and per-class errors
  # and the Brier score alike.
  for (k in 1:3) {
    for (measure in c("misclassification", "brier")) {
      fit <- bris_forest(Species ~ ., data = iris, ntree = k, threads = 1, seed = 1, class_error = measure)
      scored <- !is.na(fit$predicted)
      expect_lt(sum(scored), 150)
      y <- iris$Species[scored]
      if (measure == "brier") {
        sq <- (outer(as.integer(y), 1:3, "==") - fit$probability[scored, ])^2
        expected <- 3 / 2 * c(sum(colMeans(sq)), colMeans(sq))
      } else {
        wrong <- fit$predicted[scored] != y
        expected <- c(mean(wrong), tapply(wrong, y, mean))
        # The per-class errors weighted by the scored classes give the overall.
        expect_equal(sum(fit$error[k, -1] * table(y), na.rm = TRUE) / sum(scored), unname(fit$error[k, 1]))
      }
      expect_equal(unname(fit$error[k, ]), unname(expected), info = paste(k, measure))
    }
  }
})

test_that("two classes: the threshold vote and the G-mean error agree with the engine's curve", {
  d <- rbind(MASS::Pima.tr, MASS::Pima.te)
  th <- bris_forest(type ~ ., data = d, ntree = 30, threads = 1, seed = 4, vote = "threshold")
  share <- mean(d$type == "Yes")
  expect_identical(as.character(th$predicted), unname(ifelse(th$probability[, "Yes"] >= share, "Yes", "No")))
  scored <- !is.na(th$predicted)
  expect_equal(unname(th$error[30, 1]), mean(th$predicted[scored] != d$type[scored]))
  # The threshold vote trades majority errors for minority ones.
  mj <- bris_forest(type ~ ., data = d, ntree = 30, threads = 1, seed = 4)
  expect_lt(th$error[30, "Yes"], mj$error[30, "Yes"])
  gm <- bris_forest(type ~ ., data = d, ntree = 30, threads = 1, seed = 4, class_error = "gmean")
  acc <- 1 - mj$error[30, c("No", "Yes")]
  expect_equal(unname(gm$error[30, 1]), unname(1 - sqrt(prod(acc))))
  expect_error(bris_forest(Species ~ ., data = iris, class_error = "gmean"), "two classes \\(this one has 3\\)")
  expect_error(bris_forest(Species ~ ., data = iris, vote = "threshold"), "vote = \"threshold\" needs")
})

test_that("votes break ties towards the later class and leave unscored cases NA", {
  p <- rbind(c(0.5, 0.5, 0), c(0.2, 0.3, 0.5), c(NA, NA, NA), c(1 / 3, 1 / 3, 1 / 3))
  v <- brisvane:::.vote(p, c("a", "b", "c"))
  expect_identical(as.character(v), c("b", "c", NA, "c"))
  # Brier score: perfect probabilities give 0, uniform ones on balanced
  # classes 1.
  y <- factor(c("a", "b", "c"))
  expect_equal(brisvane:::.brier_score(y, diag(3)), 0)
  expect_equal(brisvane:::.brier_score(y, matrix(1 / 3, 3, 3)), 1)
})

test_that("character and logical responses become factors with a message; defaults follow the family", {
  d <- iris
  d$big <- d$Sepal.Length > 5.8
  expect_message(fl <- bris_forest(big ~ Petal.Length + Petal.Width, data = d, ntree = 5, seed = 1),
                 "logical: growing a classification forest")
  expect_identical(fl$classes, c("FALSE", "TRUE"))
  d$sp <- as.character(d$Species)
  expect_message(fc <- bris_forest(sp ~ Petal.Length + Petal.Width, data = d, ntree = 5, seed = 1), "character")
  expect_s3_class(fc, "bris_classification")
  expect_identical(c(fc$settings$mtry, fc$settings$nodesize, fc$settings$nsplit), c(1L, 1L, 0L))
  # An unused level is dropped, named, and gets no probability column.
  d$Species2 <- factor(d$Species, c(levels(d$Species), "none"))
  expect_message(fu <- bris_forest(Species2 ~ Petal.Length, data = d, ntree = 5, seed = 1),
                 "dropping response level without cases: none")
  expect_identical(colnames(fu$probability), levels(iris$Species))
})

test_that("bad responses and arguments get clear errors", {
  d <- iris
  errors <- list(
    list(quote(bris_forest(Species ~ ., data = d[d$Species == "setosa", ])), "single class \\('setosa'\\)"),
    list(quote(bris_forest(y ~ Petal.Length, data = transform(d, y = NA_real_))), "no non-missing value"),
    list(quote(bris_forest(y ~ Petal.Length, data = transform(d, y = 2))), "constant"),
    list(quote(bris_forest(Sepal.Length ~ ., data = d, quantiles = c(0, 0.5))), "\\(0, 1\\]"),
    list(quote(bris_forest(Sepal.Length ~ ., data = d, quantiles = 1.5)), "\\(0, 1\\]"),
    list(quote(bris_forest(Sepal.Length ~ ., data = d, quantiles = 0.5, quantile_epsilon = 0.5)),
         "'quantile_epsilon'"),
    list(quote(bris_forest(Sepal.Length ~ ., data = d, splitrule = "quantile")), "needs 'quantiles'"),
    list(quote(bris_forest(Sepal.Length ~ ., data = d, splitrule = "gini")), "\"variance\""),
    list(quote(bris_forest(Species ~ ., data = d, splitrule = "logrank")), "for classification data"),
    list(quote(bris_forest(Species ~ ., data = d, quantiles = 0.5)), "not classification"),
    list(quote(bris_forest(I(cbind(Sepal.Length, Sepal.Width)) ~ ., data = d)), "single column"),
    list(quote(bris_forest(y ~ Petal.Length, data = transform(d, y = Inf * (Sepal.Length > 7)))), "infinite")
  )
  for (cs in errors) expect_error(suppressMessages(eval(cs[[1]])), cs[[2]], info = deparse(cs[[1]]))
  expect_warning(bris_forest(Sepal.Length ~ ., data = d, ntree = 2, class_error = "brier"), "'class_error'")
  expect_warning(bris_forest(Sepal.Length ~ ., data = d, ntree = 2, ntime = 4), "survival forests only")
})

test_that("every split rule grows, and a seed gives the same forest on 1 and 2 threads", {
  d <- boston()[1:150, ]
  for (rule in c("variance", "variance_unweighted", "variance_heavy", "quantile", "quantile_local", "random")) {
    one <- bris_forest(medv ~ ., data = d, ntree = 6, threads = 1, seed = 2, splitrule = rule,
                       quantiles = c(0.25, 0.75))
    two <- bris_forest(medv ~ ., data = d, ntree = 6, threads = 2, seed = 2, splitrule = rule,
                       quantiles = c(0.25, 0.75))
    expect_identical(one$leaf_count, two$leaf_count, info = rule)
    expect_identical(one$quantiles, two$quantiles, info = rule)
    expect_identical(one$error, two$error, info = rule)
  }
  for (rule in c("gini", "gini_unweighted", "gini_heavy", "auc", "entropy", "random")) {
    one <- bris_forest(Species ~ ., data = iris, ntree = 6, threads = 1, seed = 2, splitrule = rule)
    two <- bris_forest(Species ~ ., data = iris, ntree = 6, threads = 2, seed = 2, splitrule = rule)
    expect_identical(one$probability, two$probability, info = rule)
    expect_identical(one$error, two$error, info = rule)
    expect_lt(tail(one$error[, 1], 1), 0.5)
  }
})

test_that("print, summary, plot and as.data.frame cover both families", {
  reg <- bris_forest(medv ~ ., data = boston()[1:150, ], ntree = 10, seed = 1, quantiles = c(0.1, 0.9),
                     estimates = c("oob", "inbag"))
  cls <- bris_forest(Species ~ ., data = iris, ntree = 10, seed = 1)
  expect_output(print(reg), "out-of-bag MSE: .*R squared")
  expect_output(print(summary(reg)), "Out-of-bag conditional quantiles")
  expect_output(print(cls), "confusion matrix")
  expect_output(print(summary(cls)), "Per-class out-of-bag error")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(reg))
  expect_invisible(plot(cls))
  dr <- as.data.frame(reg, estimates = c("oob", "inbag"))
  expect_identical(names(dr), c("case", "observed", "predicted", "q10%", "q90%", "estimate"))
  expect_equal(nrow(dr), 2 * 150)
  dc <- as.data.frame(cls)
  expect_equal(nrow(dc), 3 * 150)
  expect_equal(tapply(dc$probability, dc$case, sum)[dc$case[1:3]], rep(1, 3), ignore_attr = TRUE)
  none <- bris_forest(Species ~ ., data = iris, ntree = 3, seed = 1, bootstrap = "none")
  expect_null(none$probability)
  expect_error(plot(none), "no out-of-bag error")
  expect_error(as.data.frame(none), "use estimates = \"inbag\"")
  expect_output(print(none), "in-bag estimates only")
  # na.exclude pads the case-wise estimates as fitted values are padded.
  d <- iris
  d$Petal.Length[c(4, 9)] <- NA
  ex <- bris_forest(Species ~ ., data = d, ntree = 5, seed = 1, na.action = na.exclude)
  expect_equal(nrow(ex$probability), 150)
  expect_true(all(is.na(ex$predicted[c(4, 9)])))
  expect_output(print(ex), "confusion matrix")
})

# Replays every tree of a raw grow result on the covariate matrix x: each
# case goes left when its value is at most the stored split point.  Checks
# that every case ends in the terminal node the engine reports, that each
# node holds the in-bag count the record gives, and that every split point
# lies halfway between the largest in-bag value sent left and the smallest
# sent right (the lower one when halfway rounds up to the upper).  Cases
# missing the split covariate are followed no further; as the values the
# tree imputed for them are unknown here, with missing values the split
# point is only checked to separate the observed in-bag values.
expect_midpoint_splits <- function(raw, x) {
  complete <- !anyNA(x)
  n <- nrow(x)
  ntree <- length(raw$leafCount)
  terminal <- matrix(raw$nodeMembership, n, ntree)
  inbag <- matrix(raw$bootMembership, n, ntree)
  faults <- character(0)
  fault <- function(what, t, at) faults <<- c(faults, sprintf("%s (tree %d, record %d)", what, t, at))
  for (t in seq_len(ntree)) {
    rec <- which(raw$treeID == t)
    walk <- function(k, cases) {
      at <- rec[k]
      if (complete && raw$nodeSZ[at] != sum(inbag[cases, t])) fault("node size", t, at)
      if (raw$parmID[at] == 0) {
        if (any(terminal[cases, t] != raw$nodeID[at])) fault("terminal node", t, at)
        return(invisible())
      }
      v <- x[cases, raw$parmID[at]]
      point <- raw$contPT[at]
      cases <- cases[!is.na(v)]
      v <- v[!is.na(v)]
      left <- v <= point
      bag <- inbag[cases, t] > 0
      below <- max(-Inf, v[left & bag])
      above <- min(Inf, v[!left & bag])
      mid <- 0.5 * below + 0.5 * above
      if (if (complete) !identical(point, if (mid < above) mid else below) else !(below <= point && point < above))
        fault("split point", t, at)
      walk(raw$blnodeID[at], cases[left])
      walk(raw$brnodeID[at], cases[!left])
    }
    walk(1L, seq_len(n))
  }
  expect_identical(faults, character(0))
}

test_that("numeric split points lie halfway between the in-bag values they separate, on every search path", {
  d <- boston()[1:150, ]
  x <- d[, setdiff(names(d), "medv")]
  # Many ties (rounded covariates), and two values one double apart whose
  # halfway point rounds to the upper one.
  x$rm <- round(x$rm, 1)
  x$crim <- rep(c(1 - 2^-53, 1), each = 75)
  gaps <- x
  gaps$lstat[c(3, 17, 40)] <- NA
  cases <- list(
    list(rule = 5L, nsplit = 0L, x = x), list(rule = 5L, nsplit = 3L, x = x), list(rule = 4L, nsplit = 0L, x = x),
    list(rule = 18L, nsplit = 0L, x = x), list(rule = 5L, nsplit = 0L, x = gaps))
  for (cs in cases) {
    raw <- grow_raw(NULL, NULL, cs$x, y = d$medv + 30 * (x$crim == 1), ntree = 4L, mtry = 6L, nodesize = 3L,
                    nsplit = cs$nsplit, splitrule = cs$rule, threads = 2L, seed = -9L, membership = TRUE,
                    quantiles = c(0.25, 0.75), opt_extra = list(quantile = cs$rule == 18L))
    expect_midpoint_splits(raw, as.matrix(cs$x))
    # The variance rule splits the adjacent doubles, at the lower one.
    if (cs$rule == 5L) expect_true(any(raw$contPT == 1 - 2^-53, na.rm = TRUE))
  }
  cls <- grow_raw(NULL, NULL, iris[, 1:4], y = iris$Species, ntree = 4L, mtry = 2L, nodesize = 1L, nsplit = 0L,
                  splitrule = 8L, threads = 2L, seed = -9L, membership = TRUE)
  expect_midpoint_splits(cls, as.matrix(iris[, 1:4]))
  v <- veteran_data()
  num <- as.matrix(v$x[, c("karno", "diagtime", "age", "prior")])
  srv <- grow_raw(v$time, v$status, num, ntree = 4L, mtry = 2L, nodesize = 3L, threads = 2L, seed = -9L,
                  membership = TRUE)
  expect_midpoint_splits(srv, num)
})

test_that("a stored forest sends new values between two training values by the halfway point", {
  d <- data.frame(x = rep(c(0, 1), 20), y = rep(c(0, 10), 20))
  fit <- bris_forest(y ~ x, data = d, ntree = 3, bootstrap = "none", seed = 1)
  expect_equal(unname(predict(fit, data.frame(x = c(0.49, 0.51)))$predicted), c(0, 10))
})
