#' Predict with a random survival or competing-risk forest
#'
#' Drops new cases down every tree of a fitted forest and averages the
#' trees' estimates, giving the same kinds of estimates as the fit: survival,
#' cumulative hazard and mortality for a survival forest; cumulative
#' incidence, cause-specific cumulative hazard and expected time lost to
#' each cause for a competing-risk forest.  All are on the fit's time grid.
#' When `newdata` also holds the response (the variables of the formula's
#' left side), the concordance error of the predicted mortality is returned
#' as `error` (one per cause with competing risks), computed as the fit's
#' out-of-bag error is.
#'
#' Without `newdata` the out-of-bag estimates and error of the fit are
#' returned: for the cases the forest was grown on these are the honest
#' estimates, while `predict(fit, newdata = training data)` gives the in-bag
#' ones (every tree contributes to every case, so they are optimistic).
#'
#' `newdata` is matched to the training predictors by name, in any column
#' order; transformed predictors such as `log(x)` are computed from the
#' columns they name.  Factor values are matched by their labels, whatever
#' the order or set of levels of the new factor.  Then:
#' * a missing predictor column is an error naming it;
#' * a factor value that the fit never saw cannot be sent down a split on
#'   that factor: it is treated as a missing value, with a warning naming
#'   the predictor and the labels;
#' * missing values (`NA`) are allowed: at a split on a variable a case
#'   lacks, the case is sent the way the forest's missing-value rule sends
#'   it: its value is imputed from the training cases of the node, or, for a
#'   fit grown with `keep_terminal = TRUE`, it goes left with the
#'   probability of the left daughter's share of the node's training cases
#'   (so with missing values the two kinds of fit predict differently);
#' * a column of the wrong kind (numbers where the fit had a factor, or
#'   labels where it had numbers) is an error.
#'
#' A fit keeps what prediction needs (the trees, the per-tree random seeds
#' and its training predictors) unless it was grown with
#' `keep_forest = FALSE`; it can be saved with [saveRDS()] and predicts
#' identically when read back in another session.  Prediction replays each
#' tree on the training data to remake its terminal estimates, unless the
#' fit was grown with `keep_terminal = TRUE`, which keeps them.
#'
#' @param object a fitted `"bris_forest"`.
#' @param newdata a data frame of new cases holding the predictors of the
#'   fit (and optionally the response); missing or `NULL` for the fit's own
#'   out-of-bag estimates.
#' @param threads number of threads; `NULL` uses all cores.  The result does
#'   not depend on it.
#' @param ... not used.
#' @return An object of class `"bris_prediction"`: a list with `n` (number
#'   of cases), `time_grid`, `estimate` (`"new"` or `"oob"`), the estimates
#'   with one row per case of `newdata` (named by its row names) and one
#'   column per time point: `survival`, `chf` and `mortality` (one value per
#'   case) for survival forests; for competing risks `causes`, `cif` and `chf`
#'   as lists of case-by-time matrices, one per cause, and `mortality` as a
#'   case-by-cause matrix.  `error` is the concordance error of the
#'   predictions, or `NULL` when `newdata` has no (complete) response.
#' @seealso [bris_forest()]
#' @examples
#' library(survival)
#' train <- veteran[-(1:30), ]
#' test <- veteran[1:30, ]
#' fit <- bris_forest(Surv(time, status) ~ trt + celltype + karno + age,
#'                    data = train, ntree = 100, threads = 1, seed = 1)
#' pred <- predict(fit, test, threads = 1)
#' pred
#' head(pred$mortality)
#' pred$error                       # held-out concordance error
#' # columns in another order, response left out: the same estimates
#' p2 <- predict(fit, test[, c("age", "karno", "celltype", "trt")], threads = 1)
#' all.equal(p2$survival, pred$survival)
#' @export
predict.bris_forest <- function(object, newdata, threads = NULL, ...) {
  if (missing(newdata) || is.null(newdata)) return(.oob_prediction(object))
  forest <- .usable_forest(object)
  family <- .family_of(object)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  new <- .forest_newdata(object, forest, newdata)
  response <- family$new_response(object, new$frame)
  args <- .predict_args(object, forest, family, new$x, response, threads)
  raw <- do.call(.Call, c(list(bv_tarnixPredict), args))
  out <- family$estimates(raw, object, "allEnsb", new$case_names)
  out$error <- if (is.null(response)) NULL else family$error(raw, object)
  .prediction(object, out, nrow(new$x), "new")
}

# What each family adds to prediction, in one place: the engine's
# description of the training response, the test response read from new
# data, the shaping of the engine's ensembles into estimates, and the error.
.forest_families <- function() list(
  survival = list(
    train_response = function(fit) .survival_engine_response(fit),
    new_response = function(fit, frame) .survival_new_response(fit, frame),
    estimates = function(raw, fit, prefix, case_names) .survival_estimates(raw, fit, prefix, case_names),
    error = function(raw, fit) .last_error(raw$perfSurv, 1L)
  ),
  competing = list(
    train_response = function(fit) .survival_engine_response(fit),
    new_response = function(fit, frame) .survival_new_response(fit, frame),
    estimates = function(raw, fit, prefix, case_names) .competing_estimates(raw, fit, prefix, case_names),
    error = function(raw, fit) stats::setNames(.last_error(raw$perfSurv, length(fit$causes)), fit$causes)
  )
)

.family_of <- function(fit) {
  name <- if (.is_competing(fit)) "competing" else if (!is.null(fit$family)) fit$family else "survival"
  family <- .forest_families()[[name]]
  if (is.null(family)) stop(sprintf("prediction is not available for forests of family '%s'", name), call. = FALSE)
  family
}

.prediction <- function(fit, estimates, n, kind) {
  structure(c(list(n = n, estimate = kind, time_grid = fit$time_grid, causes = fit$causes), estimates),
            class = "bris_prediction")
}

# The fit's own out-of-bag estimates in the form of a prediction.
.oob_prediction <- function(fit) {
  if (identical(fit$settings$bootstrap, "none"))
    stop("a forest grown with bootstrap = \"none\" has no out-of-bag estimates; give 'newdata'", call. = FALSE)
  keep <- if (.is_competing(fit)) c("cif", "chf", "mortality") else c("survival", "chf", "mortality")
  err <- .final_error(fit)
  .prediction(fit, c(fit[keep], list(error = if (all(is.na(err))) NULL else err)), NROW(fit$mortality), "oob")
}

# The error after the last tree: the engine records it once, at the end,
# when the block is the whole forest.
.last_error <- function(perf, causes) {
  if (is.null(perf)) return(NULL)
  m <- matrix(perf, ncol = causes, byrow = TRUE)
  m[nrow(m), ]
}

#' @export
print.bris_prediction <- function(x, ...) {
  competing <- !is.null(x$causes)
  cat(sprintf("%s for %d case%s at %d time points%s\n",
              if (competing) "Competing-risk forest prediction" else "Survival forest prediction",
              x$n, if (x$n == 1) "" else "s", length(x$time_grid),
              if (x$estimate == "oob") " (out-of-bag estimates of the fit)" else ""))
  if (!is.null(x$error)) {
    what <- if (x$estimate == "oob") "out-of-bag" else "test"
    if (competing) cat(sprintf("  %s concordance error: %s\n", what,
                               paste(sprintf("%s %.4f", names(x$error), x$error), collapse = ", ")))
    else cat(sprintf("  %s concordance error: %.4f\n", what, x$error))
  }
  m <- x$mortality
  cat(if (competing) "  expected time lost to each cause:\n" else "  mortality (expected events):\n")
  print(summary(m))
  invisible(x)
}

# ---- the stored forest ------------------------------------------------------

# Layout version of the stored forest: a fit whose record was laid out
# differently is refused rather than misread.
.forest_version <- 1L

# The forest as prediction needs it, held compactly: per node only the
# columns a tree walk reads, as the engine wrote them (integers stay
# integers).  Tree numbers and the position of each factor split's words
# follow from the per-tree node counts and word counts, so they are rebuilt
# when the forest is used rather than stored.  The training predictors are
# kept as the fit's frame (factors as integer codes with their levels): the
# trees' terminal estimates are remade from them.
.forest_record <- function(raw, prep) {
  ntree <- length(raw$leafCount)
  tree <- raw$treeID
  if (is.null(tree) || is.unsorted(tree) || any(tree < 1L | tree > ntree))
    stop("the engine returned no usable forest record", call. = FALSE)
  list(version = .forest_version, nodes = tabulate(tree, ntree), node_id = raw$nodeID,
       node_size = raw$nodeSZ, right = raw$brnodeID, split_var = raw$parmID, split_point = raw$contPT,
       words_size = raw$mwcpSZ, words = raw$mwcpPT, grow_options = raw$optLoGrow, x = prep$x,
       terminal = .terminal_record(raw))
}

# Terminal node estimates and members, kept only on request: the walk to
# the leaves then needs neither the training data nor rebuilt trees.
# Members are read back only as the leaves' counts and lists the engine
# checks; the per-leaf out-of-bag and in-bag lists it also writes are not
# kept.
.terminal_record <- function(raw) {
  if (is.null(raw$tnRCNT)) return(NULL)
  list(members_drawn = raw$rmbrMembership, members = raw$ambrMembership, drawn_count = raw$tnRCNT,
       count = raw$tnACNT, survival = raw$tnSURV, mortality = raw$tnMORT, chf = raw$tnNLSN,
       cause_chf = raw$tnCSHZ, cif = raw$tnCIFN, mean = raw$tnREGR, class_count = raw$tnCLAS)
}

# The stored forest of a fit, checked enough that the engine gets a record
# of consistent lengths: a fit from another version or family, one grown
# without its forest, or an object edited by hand is refused here.
.usable_forest <- function(fit) {
  if (!inherits(fit, "bris_forest")) stop("'object' must be a fitted bris_forest", call. = FALSE)
  forest <- fit$forest
  if (is.null(forest))
    stop("this fit holds no forest (grown with keep_forest = FALSE): refit with keep_forest = TRUE to predict",
         call. = FALSE)
  if (!identical(forest$version, .forest_version))
    stop("this fit was made by another version of brisvane, whose stored forest cannot be read; refit it",
         call. = FALSE)
  ntree <- fit$settings$ntree
  nodes <- sum(as.numeric(forest$nodes))
  cols <- forest[c("node_id", "node_size", "right", "split_var", "words_size")]
  ok <- is.integer(forest$nodes) && length(forest$nodes) == ntree && all(forest$nodes >= 1L) &&
    all(vapply(cols, is.integer, TRUE)) && all(lengths(cols) == nodes) &&
    is.double(forest$split_point) && length(forest$split_point) == nodes &&
    is.integer(forest$words) && length(forest$words) == max(1, sum(as.numeric(forest$words_size))) &&
    is.integer(fit$leaf_count) && length(fit$leaf_count) == ntree &&
    is.integer(fit$tree_seeds) && length(fit$tree_seeds) == ntree &&
    is.data.frame(forest$x) && nrow(forest$x) == length(fit$time) && identical(names(forest$x), fit$predictors)
  if (!isTRUE(ok)) stop("the fit's stored forest is damaged (inconsistent lengths or types); refit it", call. = FALSE)
  forest
}

# ---- new data -----------------------------------------------------------------

# The predictors of new data, converted as the training predictors were and
# put on the training columns' kinds and factor levels.  Returns the
# converted frame, the model frame (for the response) and the case names.
.forest_newdata <- function(fit, forest, newdata) {
  if (!is.data.frame(newdata)) stop("'newdata' must be a data frame", call. = FALSE)
  if (nrow(newdata) == 0) stop("'newdata' has no rows", call. = FALSE)
  tt <- stats::delete.response(fit$terms)
  absent <- setdiff(all.vars(tt), names(newdata))
  if (length(absent))
    stop(sprintf("'newdata' lacks the predictor column%s %s", if (length(absent) > 1) "s" else "",
                 paste0("'", absent, "'", collapse = ", ")), call. = FALSE)
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass)[seq_along(attr(tt, "term.labels"))]
  x <- .convert_predictors(mf)
  train <- forest$x
  for (name in names(train)) x[[name]] <- .match_column(name, x[[name]], train[[name]], .kind(mf[[name]]))
  list(x = x[names(train)], frame = newdata, case_names = rownames(newdata))
}

# One new column on the kind of its training column: factors by label
# (unseen labels become missing, with a warning), numbers as numbers.
# `given` describes the column as newdata had it, before conversion.
.match_column <- function(name, v, train, given) {
  if (is.factor(train)) {
    if (!is.factor(v))
      stop(sprintf("predictor '%s' is a factor in the fit but %s in 'newdata'", name, given), call. = FALSE)
    labels <- as.character(v)
    unseen <- unique(labels[!is.na(labels) & !labels %in% levels(train)])
    if (length(unseen))
      warning(sprintf("predictor '%s' has level%s not seen in the fit (%s): treated as missing", name,
                      if (length(unseen) > 1) "s" else "", paste0("'", unseen, "'", collapse = ", ")),
              call. = FALSE)
    return(factor(labels, levels = levels(train), ordered = is.ordered(train)))
  }
  if (!is.numeric(v))
    stop(sprintf("predictor '%s' is numeric in the fit but %s in 'newdata'", name, given), call. = FALSE)
  as.numeric(v)
}

.kind <- function(v) if (is.factor(v)) "a factor" else if (is.character(v)) "character" else
  sprintf("of class %s", class(v)[1])

# The survival response of new data when it holds the response's variables;
# NULL otherwise, or (with a warning) when some response value is missing.
# Competing-risk events are matched to the fit's causes by label.
.survival_new_response <- function(fit, frame) {
  lhs <- fit$terms[[2]]
  if (!all(all.vars(lhs) %in% names(frame))) return(NULL)
  y <- eval(lhs, frame, environment(fit$terms))
  if (!inherits(y, "Surv") || !attr(y, "type") %in% c("right", "mright"))
    stop("the response in 'newdata' is not a right-censored Surv() response", call. = FALSE)
  time <- as.numeric(y[, 1])
  status <- as.numeric(y[, 2])
  if (anyNA(time) || anyNA(status)) {
    warning("the response in 'newdata' has missing values: no test error is computed", call. = FALSE)
    return(NULL)
  }
  if (any(time < 0 | !is.finite(time))) stop("survival times in 'newdata' must be finite and non-negative",
                                             call. = FALSE)
  competing <- .is_competing(fit)
  if (competing != (attr(y, "type") == "mright"))
    stop(if (competing) "the fit has competing risks but the response in 'newdata' has a single event type"
         else "the fit has a single event type but the response in 'newdata' has competing risks", call. = FALSE)
  if (competing) {
    states <- attr(y, "states")
    code <- match(states[status[status > 0]], fit$causes)
    if (anyNA(code))
      stop(sprintf("'newdata' has events of causes the fit does not know: %s",
                   paste(unique(states[status[status > 0]][is.na(code)]), collapse = ", ")), call. = FALSE)
    status[status > 0] <- code
  }
  cbind(time, status)
}

# ---- engine arguments ----------------------------------------------------------

.survival_engine_response <- function(fit) {
  events <- sort(unique(fit$status[fit$status > 0]))
  list(description = list(2L, c("T", "S"), c(0L, 0L), integer(0), NULL, length(events), as.integer(events)),
       levels = NULL, matrix = cbind(as.double(fit$time), as.double(fit$status)), targets = list(0L, NULL))
}

# The engine's predict arguments, by position.  The bootstrap of every tree
# is drawn again from its stored seed, so the sampling description and the
# bootstrap bits must be those the forest was grown with.
.predict_args <- function(fit, forest, family, newx, response, threads) {
  s <- fit$settings
  n <- length(fit$time)
  ntree <- s$ntree
  train <- .covariate_matrix(forest$x)
  test <- .covariate_matrix(newx)$matrix
  y <- family$train_response(fit)
  grown <- forest$grow_options
  # Bootstrap mode and competing risks are what the grow run settled on.
  opt <- bitwOr(.opt_bits$ens_all, bitwAnd(grown, 0x180000L + 0x200000L))
  if (!is.null(response)) opt <- bitwOr(opt, .opt_bits$perf)
  optH <- if (identical(s$sampling, "without.replacement")) .optH_bits$boot_swor else 0L
  tn <- forest$terminal
  if (!is.null(tn))
    optH <- optH + .optH_bits$membr_restore + .optH_bits$tnval_restore + .optH_bits$jit
  weights <- if (isTRUE(s$weighted)) as.double(fit$weights) else NULL
  tree <- rep.int(seq_len(ntree), forest$nodes)
  list(
    0L, as.integer(s$engine_seed), as.integer(opt), as.integer(optH), 0.0, as.integer(ntree), as.integer(n),
    y$description, y$levels, y$matrix,
    list(ncol(train$matrix), train$type, train$levels_max, train$levels_cnt), train$levels, train$matrix,
    list(as.integer(n), weights, as.integer(s$sample_size), NULL),
    list(length(fit$time_grid), as.double(fit$time_grid)),
    length(tree), fit$leaf_count, list(fit$tree_seeds, NULL, as.integer(grown)),
    NULL, NULL,
    tree, forest$node_id, forest$node_size, forest$right,
    list(forest$split_var, forest$split_point, forest$words_size, .word_offsets(tree, forest$words_size),
         forest$words),
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    tn$members_drawn, tn$members, tn$drawn_count, tn$count, tn$survival, tn$mortality, tn$chf, tn$cause_chf,
    tn$cif, tn$mean, tn$class_count,
    y$targets, 0L, NULL, list(0L, NULL), list(0L, 0L, 0L, NULL, 0L, NULL, NULL),
    nrow(test), if (is.null(response)) 0L else ncol(response), response, test,
    as.integer(ntree), list(0L, NULL, 0.0), rep(1L, ntree), NULL, threads
  )
}

# Position of each factor split's first word among its tree's words (0 for
# other nodes): the running word count within the tree, plus one.
.word_offsets <- function(tree, size) {
  before <- cumsum(as.numeric(size)) - size
  tree_start <- before[match(seq_len(max(tree)), tree)]
  as.integer(ifelse(size > 0L, before - tree_start[tree] + 1, 0))
}

# ---- estimates -------------------------------------------------------------------

# Survival ensembles (prefix "allEnsb" or "oobEnsb") as case-by-time
# matrices and a mortality vector.
.survival_estimates <- function(raw, fit, prefix, case_names) {
  K <- length(fit$time_grid)
  labels <- list(case_names, format(fit$time_grid, trim = TRUE))
  by_time <- function(v) {
    if (is.null(v)) return(NULL)
    dim(v) <- c(length(v) %/% K, K)
    dimnames(v) <- labels
    v
  }
  mrt <- raw[[paste0(prefix, "MRT")]]
  list(survival = by_time(raw[[paste0(prefix, "SRV")]]), chf = by_time(raw[[paste0(prefix, "CHF")]]),
       mortality = if (is.null(mrt)) NULL else stats::setNames(mrt, case_names))
}

.competing_estimates <- function(raw, fit, prefix, case_names) {
  K <- length(fit$time_grid)
  E <- length(fit$causes)
  labels <- list(case_names, format(fit$time_grid, trim = TRUE))
  per_cause <- function(v) {
    if (is.null(v)) return(NULL)
    a <- array(v, c(length(v) %/% (K * E), K, E))
    stats::setNames(lapply(seq_len(E), function(e) matrix(a[, , e], dim(a)[1], K, dimnames = labels)),
                    fit$causes)
  }
  mrt <- raw[[paste0(prefix, "MRT")]]
  list(cif = per_cause(raw[[paste0(prefix, "CIF")]]), chf = per_cause(raw[[paste0(prefix, "CHF")]]),
       mortality = if (is.null(mrt)) NULL else matrix(mrt, length(mrt) %/% E, E,
                                                      dimnames = list(case_names, fit$causes)))
}
