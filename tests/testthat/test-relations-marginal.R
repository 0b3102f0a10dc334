# Tree distance on a hand-made tree, and marginal membership against an
# oracle that walks the stored forest record in R.

# A forest of the fit's size whose first tree is replaced by `lines` (one
# row per record line, in the record's order) and the others by stumps.
hand_forest <- function(fit, lines, leaves) {
  f <- fit$forest
  ntree <- fit$settings$ntree
  # A stump's root holds the draws of its sample.
  draws <- if (identical(fit$settings$bootstrap, "none")) nrow(f$x) else fit$settings$sample_size
  stump <- data.frame(node_id = 1L, node_size = as.integer(draws), right = 0L, split_var = 0L, split_point = 0)
  all <- rbind(lines, stump[rep(1, ntree - 1), ])
  f$nodes <- c(nrow(lines), rep(1L, ntree - 1))
  for (col in c("node_id", "node_size", "right", "split_var")) f[[col]] <- as.integer(all[[col]])
  f$split_point <- as.double(all$split_point)
  f$words_size <- integer(nrow(all))
  f$words <- 0L
  fit$forest <- f
  fit$leaf_count <- c(as.integer(leaves), rep(1L, ntree - 1))
  fit
}

test_that("tree distance on a hand-made tree: 0 in one leaf, 1 apart at the root, the path ratio between", {
  # Root on x1; its left daughter on x2; that one's left daughter on x3.
  # Leaves (record numbers) A = 1 (depth 3), B = 4 (depth 3), C = 3
  # (depth 2), D = 2 (depth 1).
  lines <- data.frame(node_id = c(1L, 1L, 1L, 1L, 4L, 3L, 2L), node_size = c(5L, 4L, 3L, 2L, 1L, 1L, 1L),
                      right = c(7L, 6L, 5L, 0L, 0L, 0L, 0L), split_var = c(1L, 2L, 3L, 0L, 0L, 0L, 0L),
                      split_point = c(0.5, 0.5, 0.5, 0, 0, 0, 0))
  d <- data.frame(x1 = c(0.2, 0.2, 0.2, 0.8, 0.2), x2 = c(0.2, 0.2, 0.8, 0.1, 0.2),
                  x3 = c(0.2, 0.8, 0.5, 0.5, 0.2), y = 1:5)
  fit <- bris_forest(y ~ ., data = d, ntree = 2, bootstrap = "none", seed = 1, threads = 1)
  fit <- hand_forest(fit, lines, 4L)
  r <- bris_relations(fit, proximity = TRUE, distance = TRUE, threads = 1)
  leaf <- c("A", "B", "C", "D", "A")
  # Path length through the lowest common ancestor over the sum of depths.
  d1 <- matrix(0, 5, 5)
  between <- c(AB = 2 / 6, AC = 3 / 5, AD = 1, BC = 3 / 5, BD = 1, CD = 1)
  for (a in 1:5) for (b in 1:5) if (leaf[a] != leaf[b])
    d1[a, b] <- between[[paste(sort(c(leaf[a], leaf[b])), collapse = "")]]
  # The second tree is a stump: distance 0, proximity 1 for every pair.
  expect_equal(unname(r$distance), d1 / 2)
  expect_equal(unname(r$proximity), (outer(leaf, leaf, "==") + 1) / 2)
})

# Leaves each case reaches in each tree, walking the record: both
# daughters at a split on a marginal predictor.  Numeric predictors only.
record_leaves <- function(fit, x, marginal) {
  f <- fit$forest
  start <- cumsum(c(0, f$nodes))
  lapply(seq_along(f$nodes), function(t) {
    first <- start[t] + 1
    lapply(seq_len(nrow(x)), function(i) {
      out <- integer(0)
      stack <- first
      while (length(stack)) {
        b <- stack[length(stack)]
        stack <- stack[-length(stack)]
        v <- f$split_var[b]
        if (v == 0) {
          out <- c(out, f$node_id[b])
          next
        }
        left <- b + 1
        right <- first + f$right[b] - 1
        stack <- c(stack, if (v %in% marginal) c(right, left) else if (x[i, v] <= f$split_point[b]) left else right)
      }
      out
    })
  })
}

# Depth of every line of tree t and the lines above it.
record_paths <- function(fit, t) {
  f <- fit$forest
  first <- cumsum(c(0, f$nodes))[t] + 1
  last <- first + f$nodes[t] - 1
  parent <- integer(last)
  for (b in first:last) if (f$split_var[b] != 0) {
    parent[b + 1] <- b
    parent[first + f$right[b] - 1] <- b
  }
  leaf_line <- stats::setNames(integer(0), character(0))
  for (b in first:last) if (f$split_var[b] == 0) leaf_line[as.character(f$node_id[b])] <- b
  lapply(split(leaf_line, names(leaf_line)), function(b) {
    path <- b
    while (parent[path[1]] != 0) path <- c(parent[path[1]], path)
    path
  })
}

test_that("marginal membership: proximity, distance and weights match walking the record with both ways open", {
  set.seed(5)
  n <- 40
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
  d$y <- 2 * d$x1 + d$x2 + rnorm(n, sd = 0.2)
  fit <- bris_forest(y ~ ., data = d, ntree = 6, bootstrap = "none", nodesize = 3, seed = 3, threads = 1)
  x <- as.matrix(fit$forest$x)
  lists <- record_leaves(fit, x, marginal = 1)
  own <- record_leaves(fit, x, marginal = integer(0))
  ntree <- length(lists)
  prox <- dist <- weight <- matrix(0, n, n)
  for (t in seq_len(ntree)) {
    paths <- record_paths(fit, t)
    size <- table(factor(unlist(own[[t]]), sort(unique(unlist(own[[t]])))))
    leaf_distance <- function(k, l) {
      x <- paths[[as.character(k)]]
      y <- paths[[as.character(l)]]
      dx <- length(x) - 1
      dy <- length(y) - 1
      if (dx == 0) return(0)
      common <- sum(cumprod(x[seq_len(min(length(x), length(y)))] == y[seq_len(min(length(x), length(y)))]))
      (length(x) - common + length(y) - common) / (dx + dy)
    }
    for (a in seq_len(n)) {
      la <- lists[[t]][[a]]
      total <- sum(size[as.character(la)])
      for (b in seq_len(n)) {
        lb <- lists[[t]][[b]]
        prox[a, b] <- prox[a, b] + any(la %in% lb)
        dist[a, b] <- dist[a, b] + min(outer(la, lb, Vectorize(leaf_distance)))
        if (own[[t]][[b]] %in% la) weight[a, b] <- weight[a, b] + 1 / total
      }
    }
  }
  r <- bris_relations(fit, proximity = TRUE, distance = TRUE, forest_weights = TRUE, marginal = "x1", threads = 1)
  expect_equal(unname(r$proximity), prox / ntree)
  expect_equal(unname(r$distance), dist / ntree)
  expect_equal(unname(r$forest_weights), weight / ntree)
  expect_equal(unname(rowSums(r$forest_weights)), rep(1, n))
  # Integrating a predictor out only brings cases closer.
  plain <- bris_relations(fit, proximity = TRUE, threads = 1)
  expect_true(all(r$proximity >= plain$proximity))
  expect_identical(bris_relations(fit, proximity = TRUE, distance = TRUE, forest_weights = TRUE, marginal = "x1",
                                  threads = 2), r)
})

test_that("marginal membership of new cases, and bad marginal requests", {
  set.seed(6)
  d <- data.frame(x1 = runif(50), x2 = runif(50))
  d$y <- d$x1 - d$x2 + rnorm(50, sd = 0.1)
  fit <- bris_forest(y ~ ., data = d, ntree = 5, nodesize = 3, seed = 3, threads = 1)
  new <- data.frame(x1 = c(0.1, 0.9), x2 = c(0.5, 0.5))
  r <- bris_relations(fit, new, proximity = "training", forest_weights = TRUE, marginal = "x1", threads = 1)
  lists <- record_leaves(fit, as.matrix(new), marginal = 1)
  own <- record_leaves(fit, as.matrix(fit$forest$x), marginal = integer(0))
  # Two new cases that differ only in the marginal predictor look alike.
  expect_equal(r$proximity[1, ], r$proximity[2, ])
  expected <- Reduce(`+`, lapply(seq_along(lists), function(t)
    outer(1:2, 1:50, Vectorize(function(a, b) own[[t]][[b]] %in% lists[[t]][[a]])))) / 5
  expect_equal(unname(r$proximity), expected)
  expect_equal(unname(rowSums(r$forest_weights)), c(1, 1))
  expect_error(bris_relations(fit, marginal = "nope"), "unknown variable")
  args <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  args$optLow <- brisvane:::.options(args$optLow, c("prox", "prox_inbag", "prox_oob"))
  expect_error(brisvane:::.predict_call(args, marginal = list(1L, 3L)), "Marginal predictor must be")
  expect_error(brisvane:::.predict_call(args, marginal = list(3L, 1:3)), "Number of marginal predictors")
})
