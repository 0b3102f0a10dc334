#' Holdout importance of the predictors of a fitted forest
#'
#' Grows the fit's forest again (same settings, data and seed, so the same
#' samples) with each tree leaving some predictors out of its splits, and
#' measures what leaving a predictor out costs: for each predictor, the
#' trees grown without it are taken in blocks of `block_size` trees, the
#' out-of-bag error of each block is compared with the error of the same
#' trees grown with every predictor, and the importance is the mean
#' difference over the complete blocks.  Unlike permutation importance the
#' trees can replace the predictor by others it is correlated with, so a
#' predictor whose information others carry too comes out small.
#'
#' Tree t leaves out `vtry` predictors in turn (predictors
#' `(t - 1) * vtry + 1, ...` counted round the predictor list), so each
#' predictor is left out of about `ntree * vtry / p` trees; the forest
#' needs enough trees for at least one complete block per predictor.
#'
#' @param object a fitted `"bris_forest"` grown with a bootstrap.
#' @param vtry predictors each tree leaves out.
#' @param block_size trees per block, 1 to the trees that leave a predictor
#'   out (default: up to 10).
#' @param threads number of threads; the result does not depend on it.
#' @return A `"bris_importance"` matrix, one row per predictor and one column
#'   per error measure (as [bris_importance()]), with attribute
#'   `holdout_blocks`, the number of complete blocks of each predictor;
#'   `NA` for a predictor without one.
#' @examples
#' fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 130, threads = 1, seed = 1)
#' bris_holdout(fit, threads = 1)
#' @export
bris_holdout <- function(object, vtry = 1, block_size = NULL, threads = NULL) {
  family <- .family_of(object)
  forest <- .usable_forest(object)
  s <- object$settings
  if (identical(s$bootstrap, "none"))
    stop("a forest grown with bootstrap = \"none\" has no out-of-bag cases to measure holdout importance on",
         call. = FALSE)
  x <- forest$x
  p <- ncol(x)
  ntree <- s$ntree
  vtry <- .count_arg(vtry, "vtry")
  if (vtry >= p) stop(sprintf("'vtry' must be below the number of predictors (%d)", p), call. = FALSE)
  held <- .holdout_matrix(p, ntree, vtry)
  per_variable <- min(rowSums(held))
  if (is.null(block_size)) block_size <- max(1L, min(10L, per_variable))
  if (!is.numeric(block_size) || length(block_size) != 1L || is.na(block_size) || block_size != round(block_size) ||
      block_size < 1 || block_size > ntree)
    stop(sprintf("'block_size' must be a whole number from 1 to ntree (%d)", ntree), call. = FALSE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  args <- .holdout_grow_args(object, family, x, threads)
  run <- function(mode)
    .grow_call(args, vtryList = list(as.integer(vtry), held, as.integer(block_size), as.integer(mode)))
  # Mode 1 scores the same blocks of trees grown with every predictor.
  with_all <- run(1L)
  without <- run(2L)
  blocks <- without$holdoutBlk
  measure <- switch(family$name, survival = "holdoutSurv", competing = "holdoutSurv", regression = "holdoutRegr",
                    classification = "holdoutClas")
  columns <- switch(family$name, survival = "error", competing = object$causes, regression = "error",
                    classification = c("all", object$classes))
  diff <- matrix(without[[measure]] - with_all[[measure]], ncol = length(columns), byrow = TRUE)
  owner <- rep(seq_len(p), blocks)
  imp <- matrix(NA_real_, p, length(columns), dimnames = list(object$predictors, columns))
  for (v in seq_len(p)[blocks > 0]) {
    d <- diff[owner == v, , drop = FALSE]
    imp[v, ] <- apply(d, 2, function(e) if (all(is.na(e))) NA_real_ else mean(e, na.rm = TRUE))
  }
  structure(imp, class = "bris_importance", type = "holdout", blocks = 1L,
            holdout_blocks = stats::setNames(blocks, object$predictors), family = family$name, data = "out-of-bag")
}

# Variables (rows) each tree (column) leaves out: vtry in turn round the
# predictor list.
.holdout_matrix <- function(p, ntree, vtry) {
  held <- matrix(0L, p, ntree)
  for (t in seq_len(ntree)) held[((t - 1) * vtry + seq_len(vtry) - 1) %% p + 1, t] <- 1L
  held
}

# The grow arguments of the fit itself: data, settings, seed, given in-bag
# counts (a subject bootstrap among them) and predictor weights, without
# ensembles or a stored forest (holdout importance replaces them).
.holdout_grow_args <- function(fit, family, x, threads) {
  s <- fit$settings
  survival <- family$name %in% c("survival", "competing")
  rules <- .family_rules(if (family$name == "competing") "competing risks" else family$name)
  swor <- identical(s$sampling, "without.replacement")
  n <- nrow(x)
  counts <- fit$forest$bootstrap
  opt <- if (family$name == "classification")
    .outcome_options("classification", NULL, s$class_error %||% "misclassification", s$vote %||% "majority")
  .grow_args(if (survival) fit$time, if (survival) fit$status, x, ntree = s$ntree, mtry = s$mtry,
             nodesize = s$nodesize, nodedepth = s$nodedepth, nsplit = s$nsplit, splitrule = rules[[s$splitrule]],
             cr_weight = s$cr_weight, bootstrap = if (is.null(counts)) "by.root" else "user",
             samptype = if (swor) "swor" else "swr", samp = counts,
             sampsize = if (s$sample_size != n || swor || !is.null(counts)) s$sample_size else NULL,
             case_weights = if (isTRUE(s$weighted)) fit$weights else NULL,
             time_interest = fit$time_grid, seed = s$engine_seed, threads = threads, block = s$ntree,
             ens = character(0), perf = FALSE, forest = FALSE,
             y = if (survival) NULL else fit$y, opt_extra = opt,
             split_weights = s$split_weights, var_weights = s$var_weights)
}
