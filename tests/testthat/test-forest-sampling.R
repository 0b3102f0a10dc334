# Samples beyond the plain bootstrap (given in-bag counts, subjects drawn
# whole, class weights) and the weights of the predictors in the split search.

test_that("given in-bag counts equal to a fit's own regrow that fit exactly", {
  cases <- list(
    survival = list(f = survival::Surv(time, status) ~ ., d = survival::veteran),
    regression = list(f = medv ~ ., d = MASS::Boston[1:150, ]),
    classification = list(f = Species ~ ., d = iris))
  for (nm in names(cases)) {
    k <- cases[[nm]]
    fit <- bris_forest(k$f, data = k$d, ntree = 12, seed = 9, threads = 1, inbag = TRUE)
    counts <- fit$inbag
    expect_identical(dim(counts), c(nrow(k$d), 12L), info = nm)
    expect_true(all(colSums(counts) == nrow(k$d)), info = nm)
    again <- bris_forest(k$f, data = k$d, seed = 9, threads = 2, bootstrap = counts, inbag = TRUE)
    expect_identical(again$inbag, counts, info = nm)
    # The same trees; a terminal mean sums its members in case order rather
    # than in draw order, so estimates agree to rounding.
    expect_identical(again$leaf_count, fit$leaf_count, info = nm)
    expect_identical(again$forest[c("split_var", "split_point", "node_size")],
                     fit$forest[c("split_var", "split_point", "node_size")], info = nm)
    for (part in c("survival", "mortality", "predicted", "probability", "error"))
      expect_equal(again[[part]], fit[[part]], tolerance = 1e-12, info = paste(nm, part))
  }
  # Importance replays the trees on the same counts.
  expect_equal(bris_importance(again, threads = 1, trace = FALSE), bris_importance(fit, threads = 1, trace = FALSE),
               tolerance = 1e-12)
  # A sample of other sizes: every tree takes the cases the matrix gives.
  half <- matrix(0L, 150, 5)
  half[1:75, ] <- 2L
  h <- bris_forest(Species ~ ., data = iris, bootstrap = half, seed = 1, threads = 1, inbag = TRUE)
  expect_identical(unname(h$inbag), half)
  expect_true(all(is.na(h$probability[1:75, ])) && !anyNA(h$probability[76:150, ]))
})

test_that("given in-bag counts are checked", {
  f <- Species ~ .
  ok <- matrix(1L, 150, 3)
  expect_error(bris_forest(f, data = iris, bootstrap = ok[-1, ]), "must be a 150 x 3 matrix")
  expect_error(bris_forest(f, data = iris, ntree = 4, bootstrap = ok), "must be a 150 x 4 matrix")
  expect_error(bris_forest(f, data = iris, bootstrap = ok - 2L), "non-negative whole numbers")
  expect_error(bris_forest(f, data = iris, bootstrap = ok + 0.5), "non-negative whole numbers")
  uneven <- ok
  uneven[1, 2] <- 3L
  expect_error(bris_forest(f, data = iris, bootstrap = uneven), "same number of cases \\(tree 1 draws 150, tree 2 152\\)")
  empty <- ok
  empty[, 3] <- 0L
  expect_error(bris_forest(f, data = iris, bootstrap = empty), "tree 3 of 'bootstrap' draws no case")
  expect_error(bris_forest(f, data = iris, bootstrap = "user"), "'arg' should be one of")
  expect_warning(bris_forest(f, data = iris, bootstrap = ok, sample_size = 10, threads = 1), "no effect")
  expect_error(bris_forest(f, data = iris, ntree = 3, inbag = TRUE, trees = 1:2), "'inbag' is not available")
})

test_that("a subject bootstrap keeps every subject's cases in or out of bag together, reproducibly", {
  v <- survival::veteran
  rep3 <- v[rep(seq_len(nrow(v)), each = 3), ]
  id <- rep(seq_len(nrow(v)), each = 3)
  set.seed(5)
  before <- .Random.seed
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = rep3, ntree = 25, seed = 3, threads = 1,
                     cluster_id = id, inbag = TRUE)
  expect_identical(.Random.seed, before)
  inbag <- fit$inbag > 0
  by_subject <- rowsum(inbag * 1, id)
  expect_true(all(by_subject %in% c(0, 3)))
  expect_true(all(colSums(fit$inbag) == nrow(rep3)))
  # Subjects drawn with replacement: about 63% of them in each tree's sample.
  expect_true(abs(mean(by_subject == 3) - 0.632) < 0.05)
  # A case's out-of-bag estimate comes from the trees without its subject, so the three copies share it.
  m <- matrix(fit$mortality, 3)
  expect_true(all(m[1, ] == m[2, ] & m[2, ] == m[3, ], na.rm = TRUE))
  # Prediction replays the trees on the same subjects' counts.
  expect_identical(predict(fit)$mortality, fit$mortality)
  expect_identical(unname(predict(fit, rep3[c(1, 4), ])$mortality), unname(predict(fit, rep3[c(2, 5), ])$mortality))
  # The same seed draws the same subjects; ids as a column name do the same.
  rep3$subject <- id
  again <- bris_forest(survival::Surv(time, status) ~ . - subject, data = rep3, ntree = 25, seed = 3, threads = 2,
                       cluster_id = "subject", inbag = TRUE)
  expect_identical(again$inbag, fit$inbag)
  expect_identical(again$mortality, fit$mortality)
  # Subjects of unequal sizes: whole subjects still, and n cases per tree.
  uneven <- rep(1:30, times = rep(1:3, 10))
  g <- bris_forest(Species ~ ., data = iris[seq(1, 150, length.out = 60), ], ntree = 10, seed = 1, threads = 1,
                   cluster_id = uneven, inbag = TRUE)
  in_bag <- rowsum((g$inbag > 0) * 1, uneven)
  expect_true(all(in_bag == 0 | in_bag == as.vector(table(uneven))))
  expect_true(all(colSums(g$inbag) == length(uneven)))
})

test_that("a subject bootstrap is checked", {
  f <- Species ~ .
  expect_error(bris_forest(f, data = iris, cluster_id = 1:10), "one subject id per row of the data \\(150\\)")
  expect_error(bris_forest(f, data = iris, cluster_id = "subject"), "names no column of 'data': 'subject'")
  expect_error(bris_forest(f, data = iris, cluster_id = rep(1, 150)), "at least two subjects")
  expect_error(bris_forest(f, data = iris, cluster_id = c(NA, 2:150)), "must not be missing")
  expect_error(bris_forest(f, data = iris, cluster_id = 1:150, bootstrap = "none"), "cannot be used with bootstrap")
  expect_error(bris_forest(f, data = iris, cluster_id = 1:150, sample_size = 50), "'sample_size' cannot")
  expect_error(bris_forest(f, data = iris, cluster_id = 1:150, class_weights = c(1, 2, 1)), "case weights")
  expect_error(bris_forest(f, data = iris, cluster_id = 1:150, bootstrap = matrix(1L, 150, 2)), "not both")
})

test_that("class weights shift the draw towards the heavier class, and equal ones change nothing", {
  fit <- bris_forest(Species ~ ., data = iris, ntree = 60, seed = 2, threads = 1, inbag = TRUE,
                     class_weights = c(virginica = 6, setosa = 1, versicolor = 1))
  share <- tapply(rowSums(fit$inbag), iris$Species, sum) / sum(fit$inbag)
  expect_equal(as.vector(share), c(1, 1, 6) / 8, tolerance = 0.03)
  plain <- bris_forest(Species ~ ., data = iris, ntree = 20, seed = 2, threads = 1)
  same <- bris_forest(Species ~ ., data = iris, ntree = 20, seed = 2, threads = 1, class_weights = c(2, 2, 2))
  expect_identical(same$probability, plain$probability)
  # Predictions replay the weighted draw.
  expect_identical(predict(fit)$probability, fit$probability)
  expect_error(bris_forest(Species ~ ., data = iris, class_weights = c(1, 2)), "3 weights, one per class")
  expect_error(bris_forest(Species ~ ., data = iris, class_weights = c(setosa = 1, other = 1, virginica = 1)),
               "must name each class once")
  expect_error(bris_forest(Species ~ ., data = iris, class_weights = c(0, 0, 0)), "no case with a positive weight")
  expect_error(bris_forest(Sepal.Length ~ ., data = iris, class_weights = c(1, 1)), "classification forests only")
})

test_that("a predictor of selection weight zero is never split on; split weights favour a predictor", {
  v <- survival::veteran
  f <- survival::Surv(time, status) ~ .
  used <- function(...) bris_forest(f, data = v, ntree = 30, seed = 6, threads = 1, var_used = TRUE, ...)$var_used
  plain <- used()
  expect_true(all(plain[c("karno", "celltype")] > 0))
  none <- used(var_weights = c(karno = 0, celltype = 0))
  expect_identical(unname(none[c("karno", "celltype")]), c(0L, 0L))
  expect_true(sum(none) > 0)
  # Unnamed weights in predictor order; all ones grow the plain forest.
  expect_identical(used(var_weights = c(1, 0, 0, 1, 1, 1)), none)
  expect_identical(used(var_weights = rep(1, 6), split_weights = rep(1, 6)), plain)
  favoured <- used(split_weights = c(prior = 50))
  expect_gt(favoured[["prior"]], 3 * plain[["prior"]])
  expect_error(used(var_weights = c(kanro = 0)), "'var_weights' names 'kanro', which is not a predictor \\(did you mean 'karno'\\?\\)")
  expect_error(used(var_weights = 1:3), "6 weights, one per predictor")
  expect_error(used(split_weights = c(age = -1)), "non-negative")
  expect_error(used(var_weights = rep(0, 6)), "must not all be zero")
})

test_that("a subject id named as a column is no predictor, and holdout regrows on the subjects' counts", {
  v <- survival::veteran
  v$subject <- seq_len(nrow(v))
  v2 <- v[rep(seq_len(nrow(v)), each = 2), ]
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = v2, ntree = 10, seed = 1, threads = 1,
                     cluster_id = "subject")
  expect_false("subject" %in% colnames(fit$forest$x))
  named <- bris_forest(survival::Surv(time, status) ~ karno + subject, data = v2, ntree = 10, seed = 1, threads = 1,
                       cluster_id = "subject")
  expect_true("subject" %in% colnames(named$forest$x))
  # Holdout regrows the fit itself: the same counts give the same trees, so
  # a predictor's block with it is the fit's own forest.
  h <- bris_holdout(fit, threads = 1)
  expect_setequal(rownames(h), colnames(fit$forest$x))
  expect_true(all(is.finite(h[, 1])))
})
