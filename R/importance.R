#' Variable importance of a fitted forest
#'
#' The importance of a predictor is how much the out-of-bag error of the
#' forest grows when the predictor's information is destroyed: each tree
#' walks its out-of-bag cases again with the predictor perturbed, and the
#' error of the perturbed ensemble is compared with that of the forest.
#'
#' Three perturbations: `"permute"` permutes the predictor's values among
#' each tree's out-of-bag cases; `"random"` sends a case, at every node split
#' on the predictor, to a daughter drawn in proportion to the daughters'
#' training sizes; `"anti"` sends it to the other daughter.  With `threshold`
#' below 1 the random and anti types perturb a node only with that
#' probability.  Every draw comes from the forest's own seed, so the result
#' is the same for any number of threads.
#'
#' The trees are taken in consecutive blocks of `block_size` trees; the
#' importance is the mean over the complete blocks of the perturbed error of
#' the block's trees minus their unperturbed error (an incomplete last block
#' is left out).  With blocks of one tree (the default for a fit grown with
#' `error_block = 1`) this is the mean over trees of each tree's increase in
#' out-of-bag error, as in Breiman's permutation importance; with one block
#' of all trees it is the increase in the error of the whole forest.  The
#' importance that `bris_forest(importance = )` computes while growing is
#' the one this function gives for the same type and all predictors.
#'
#' @param object a fitted `bris_forest` (grown with `keep_forest = TRUE` and
#'   a bootstrap).
#' @param variables names (or positions) of the predictors; all by default.
#' @param type `"permute"`, `"random"` or `"anti"`.
#' @param joint if `TRUE`, one importance for all `variables` perturbed
#'   together.
#' @param block_size trees per block, 1 to `ntree` (default: the fit's
#'   `error_block`).
#' @param threshold probability that the random and anti types perturb a
#'   node, 0 to 1.
#' @param newdata optional test data with the response: the importance is
#'   then the increase in test error, every tree walking every test case.
#' @param threads number of threads (default: all).
#' @param case_specific for regression and classification forests: also
#'   return, as attribute `case`, each case's error under each perturbation
#'   (a case-by-predictor matrix: the mean squared error of the perturbed
#'   terminal means over the trees that scored the case, or the share of
#'   them whose majority class is not the case's class; `NA` for a case
#'   whose response is missing).
#' @param trace progress on the console: `TRUE` (the default in
#'   interactive sessions) prints every few seconds the trees done and the
#'   time left, once the run has taken that long; a number gives the
#'   seconds between lines; `FALSE` or `0` prints nothing.
#' @return A `bris_importance` object: a matrix with one row per predictor
#'   (or one row `"joint"`) and one column per error measure (for survival
#'   the concordance error; per cause with competing risks; the mean squared
#'   error for regression; the overall and per-class error for
#'   classification), with attributes `type`, `data`, `error` (the unperturbed
#'   error) and `blocks`.
#' @examples
#' fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 100, threads = 1, seed = 1)
#' imp <- bris_importance(fit, threads = 1)
#' imp
#' plot(imp)
#' bris_importance(fit, c("lstat", "rm"), joint = TRUE, threads = 1)
#' @export
bris_importance <- function(object, variables = NULL, type = c("permute", "random", "anti"), joint = FALSE,
                            block_size = NULL, threshold = 1, newdata = NULL, threads = NULL,
                            case_specific = FALSE, trace = interactive()) {
  family <- .family_of(object)
  type <- match.arg(type)
  forest <- .usable_forest(object)
  if (is.null(newdata) && identical(object$settings$bootstrap, "none"))
    stop("a forest grown with bootstrap = \"none\" has no out-of-bag cases to measure importance on",
         call. = FALSE)
  .flag_arg(joint, "joint")
  .flag_arg(case_specific, "case_specific")
  if (case_specific && !(family$name %in% c("regression", "classification")))
    stop("case-specific importance is available for regression and classification forests", call. = FALSE)
  vars <- .importance_variables(object, variables)
  ntree <- object$settings$ntree
  if (is.null(block_size)) {
    block_size <- object$settings$error_block %||% 1L
    if (!is.numeric(block_size) || length(block_size) != 1L || is.na(block_size) ||
        block_size != round(block_size) || block_size < 1)
      stop("the fit is damaged: its error block is not a positive whole number", call. = FALSE)
    block_size <- min(block_size, ntree)
  }
  if (!is.numeric(block_size) || length(block_size) != 1L || is.na(block_size) || block_size != round(block_size) ||
      block_size < 1 || block_size > ntree)
    stop(sprintf("'block_size' must be a whole number from 1 to ntree (%d)", ntree), call. = FALSE)
  .threshold_arg(threshold)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")

  if (is.null(newdata)) {
    base <- .predict_args(object, forest, family, forest$x[0, , drop = FALSE], NULL, threads)
  } else {
    new <- .forest_newdata(object, forest, newdata)
    response <- family$new_response(object, new$frame)
    if (is.null(response) || nrow(new$x) == 0L)
      stop("'newdata' must hold cases with the response, on which the error is measured", call. = FALSE)
    base <- .predict_args(object, forest, family, new$x, response, threads)
  }
  args <- .importance_args(base, forest, type, threshold, vars, joint, block_size)
  args$traceFlag <- .trace_flag(trace)
  if (case_specific) args$optHigh <- .options(args$optHigh, "csv")
  raw <- .replay_call(args)
  rows <- if (joint) "joint" else object$predictors[vars]
  imp <- .importance_result(raw, object, family, rows, type, block_size,
                            if (is.null(newdata)) "out-of-bag" else "test")
  if (case_specific) attr(imp, "case") <- .case_importance(raw, family, rows)
  imp
}

# Each case's error under each column's perturbation, over the trees that
# scored it: the mean squared error of the perturbed terminal means, or
# the share of perturbed terminals whose majority class is not the case's
# class (NA for a case no tree scored, or whose response is missing).
.case_importance <- function(raw, family, rows) {
  den <- matrix(raw$csvDen, ncol = length(rows))
  den[den == 0] <- NA
  sums <- matrix(if (family$name == "regression") raw$csvRegr else raw$csvClas, ncol = length(rows))
  m <- sums / den
  m[is.nan(m)] <- NA
  if (family$name == "classification") m <- 1 - m
  dimnames(m) <- list(NULL, rows)
  m
}

.threshold_arg <- function(threshold)
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold) || threshold < 0 || threshold > 1)
    stop("'threshold' must be a number from 0 to 1", call. = FALSE)

# The importance the engine returned (one row per column, one column per
# error measure), with the unperturbed error of the whole forest.
.importance_result <- function(raw, fit, family, rows, type, block_size, data) {
  plain <- family$error(raw, fit)
  v <- switch(family$name, survival = , competing = raw$vimpSurv, regression = raw$vimpRegr,
              classification = raw$vimpClas)
  imp <- matrix(v, nrow = length(rows), byrow = TRUE,
                dimnames = list(rows, names(plain) %||% "error"))
  structure(imp, class = "bris_importance", type = type, error = plain,
            blocks = as.integer(fit$settings$ntree %/% block_size), family = family$name, data = data)
}
`%||%` <- function(a, b) if (is.null(a)) b else a

.importance_variables <- function(fit, variables) {
  p <- length(fit$predictors)
  if (is.null(variables)) return(seq_len(p))
  if (is.character(variables)) {
    unknown <- setdiff(variables, fit$predictors)
    if (length(unknown))
      stop(sprintf("unknown variable%s: %s", if (length(unknown) > 1) "s" else "",
                   paste(unknown, collapse = ", ")), call. = FALSE)
    idx <- match(variables, fit$predictors)
  } else if (is.numeric(variables) && all(!is.na(variables)) && all(variables == round(variables)) &&
             all(variables >= 1 & variables <= p)) {
    idx <- as.integer(variables)
  } else {
    stop(sprintf("'variables' must be predictor names or positions from 1 to %d", p), call. = FALSE)
  }
  if (!length(idx) || anyDuplicated(idx)) stop("'variables' must name distinct predictors", call. = FALSE)
  idx
}

# The restore call of the forest (its out-of-bag cases), or the predict
# call on test cases, asking for the importance of the predictors `vars`
# (one column each, or one joint column) over blocks of `block_size` trees.
.importance_args <- function(base, forest, type, threshold, vars, joint, block_size) {
  kept <- setdiff(.grown_kept_options, "quantile")
  test <- base$fobservationSize > 0L
  args <- base
  args$optLow <- .options(.option_values(forest$grow_options, "optLow", kept),
                          list(ens_all = test, ens_oob = !test, perf = TRUE, vimp_joint = joint),
                          .vimp_type_options(type))
  args$vimpThreshold <- as.double(threshold)
  args$interaction <- list(length(vars), as.integer(vars))
  args$perfBlock <- as.integer(block_size)
  args$quantiles <- list(0L, NULL, 0.0)
  args
}

# The importance options of a perturbation type.
.vimp_type_options <- function(type)
  list(vimp = TRUE, vimp_permute = type == "permute", vimp_random = type == "random")

#' @export
print.bris_importance <- function(x, ...) {
  cat(sprintf("Variable importance (%s%s), increase in %s error\n", attr(x, "type"),
              if (attr(x, "blocks") > 1) sprintf(", mean over %d blocks of trees", attr(x, "blocks")) else "",
              attr(x, "data") %||% "out-of-bag"))
  m <- unclass(x)
  attributes(m) <- attributes(m)[c("dim", "dimnames")]
  print(m[order(-m[, 1]), , drop = FALSE], ...)
  invisible(x)
}

#' @rdname bris_importance
#' @param x a `bris_importance` object.
#' @param column which error column to draw (the first by default).
#' @param ... passed to [graphics::barplot()].
#' @export
plot.bris_importance <- function(x, column = 1, ...) {
  v <- unclass(x)[, column]
  v <- sort(v[!is.na(v)])
  graphics::barplot(v, horiz = TRUE, las = 1, xlab = "increase in error",
                    main = sprintf("Variable importance (%s)", attr(x, "type")), ...)
  invisible(x)
}
