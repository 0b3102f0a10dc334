# Each tree's own estimate of new cases, for users who want the spread
# across the trees: regression means, class probabilities, survival
# mortality (per cause with competing risks).  Their mean over the trees
# is the forest's estimate.
.per_tree_estimates <- function(object, forest, family, newx, case_names, threads) {
  name <- family$name
  if (!name %in% c("regression", "classification", "survival", "competing"))
    stop(sprintf("'per_tree' is not available for %s forests", name), call. = FALSE)
  n <- nrow(newx)
  ntree <- object$settings$ntree
  labels <- switch(name, classification = object$classes, competing = object$causes, NULL)
  width <- max(1L, length(labels))
  # The estimates, and while they are gathered a copy of them and the
  # engine's node numbers of each case in each tree.
  bytes <- as.numeric(n) * ntree * (width * 8 * 2 + 4)
  limit <- .memory_limit() / 2
  if (bytes > limit)
    stop(sprintf("per_tree = TRUE would need about %s for %s cases by %s trees%s (more than half of this machine's %s); ",
                 .format_bytes(bytes), format(n, big.mark = ","), format(ntree, big.mark = ","),
                 if (width > 1) sprintf(" by %d columns", width) else "", .format_bytes(2 * limit)),
         "predict fewer cases at a time", call. = FALSE)
  tn <- forest$terminal
  values <- switch(name, regression = tn$mean, classification = tn$class_count, tn$mortality)
  a <- if (!is.null(values)) .per_tree_from_leaves(object, forest, family, newx, values, width, threads)
       else .per_tree_by_tree(object, forest, family, newx, width, threads)
  if (width == 1L) dimnames(a) <- list(case_names, NULL)
  else dimnames(a) <- list(case_names, labels, NULL)
  a
}

# A fit that keeps its terminal estimates: one walk gives each case's leaf
# in every tree, and the leaf's record is the tree's estimate.  The
# records are tree by tree, leaves in order, classes (or causes) within a
# leaf; a leaf's class counts become its class shares.
.per_tree_from_leaves <- function(object, forest, family, newx, values, width, threads) {
  args <- .predict_args(object, forest, family, newx, NULL, threads)
  args$optHigh <- .options(args$optHigh, "membership")
  raw <- .predict_call(args)
  n <- nrow(newx)
  ntree <- object$settings$ntree
  leaf <- matrix(raw$nodeMembership, n, ntree)
  first <- c(0, cumsum(as.numeric(object$leaf_count)))[seq_len(ntree)]
  row <- leaf + rep(first, each = n)
  if (width == 1L) return(matrix(values[row], n, ntree))
  values <- matrix(as.double(values), ncol = width, byrow = TRUE)[row, , drop = FALSE]
  if (family$name == "classification") values <- values / rowSums(values)
  a <- array(values, c(n, ntree, width))
  aperm(a, c(1L, 3L, 2L))
}

# Otherwise each tree is asked alone: the engine remakes its terminal
# estimates from the training data as it does for the whole forest.
.per_tree_by_tree <- function(object, forest, family, newx, width, threads) {
  args <- .predict_args(object, forest, family, newx, NULL, threads)
  # The conditional quantiles are not wanted tree by tree.
  args$optLow <- .options(args$optLow, list(quantile = FALSE))
  n <- nrow(newx)
  ntree <- object$settings$ntree
  field <- switch(family$name, regression = "allEnsbRGR", classification = "allEnsbCLS", "allEnsbMRT")
  a <- array(0, c(n, width, ntree))
  for (k in seq_len(ntree)) {
    use <- integer(ntree)
    use[k] <- 1L
    a[, , k] <- .predict_call(args, getTree = use)[[field]]
  }
  if (width == 1L) dim(a) <- c(n, ntree)
  a
}
