#' Impute missing values with a random forest
#'
#' Fills in the missing values of a data frame by growing forests on it.
#' Every node of a tree fills its cases' missing entries by random draws
#' from the values present among its in-bag cases before its split is
#' searched, and every terminal node summarises them (the mean of a numeric
#' column, the most frequent value of a factor or integer column, ties
#' broken at random).  Each missing entry then gets the summary, over the
#' trees, of the values of the terminal nodes its case reached; an entry no
#' tree could fill is drawn from the column's present values.  With
#' `passes > 1` the forest is grown again on the completed data, each pass
#' starting from the previous pass's values.
#'
#' With a `formula` the trees split to predict its response (a
#' `survival::Surv()` outcome, a number or a factor), as
#' [bris_forest()] grows them, and the response's own missing values are
#' imputed too; the predictors are the formula's.  Without one the trees
#' split at random on all columns, which keeps cases alike in every column
#' together but knows no target.
#'
#' Which form imputes better depends on the data: a formula helps the
#' columns that go with the response and does nothing for the others,
#' whose values the trees then group only by chance.  On the Boston housing
#' data with a tenth of every column removed at random (`bench/impute.R`),
#' the formula `medv ~ .` is slightly ahead after one pass (normalised RMSE
#' over all columns 0.660 against 0.667) and slightly behind after three
#' (0.620 against 0.605).  Deep trees
#' matter more than the form: with a formula and the leaves of a
#' prediction forest (`nodesize = 5`, formerly the default there) the
#' Boston figure was 0.681.
#' Use a formula when the response is what the completed data will be
#' used to predict; otherwise impute without one.
#'
#' @param data a data frame with missing values (`NA`).
#' @param formula optional model formula whose response guides the splits
#'   (see Details); its variables must be columns of `data`.
#' @param passes number of imputation passes (forests grown in turn).
#' @param ntree number of trees per pass.
#' @param mtry,nodesize,nsplit as in [bris_forest()]; `nodesize` defaults
#'   to 1 with or without a formula: a missing entry is best filled from
#'   the few cases nearest it, and the larger leaves of a forest grown
#'   for prediction (5 for a numeric response, 15 for survival) imputed
#'   markedly worse (see Details).
#' @param seed a whole number that makes the result reproducible.
#' @param threads number of threads (all by default); the result does not
#'   depend on it.
#' @param trace progress on the console: `TRUE` (the default in
#'   interactive sessions) prints every few seconds the trees grown and the
#'   time left, once the run has taken that long; a number gives the
#'   seconds between lines; `FALSE` or `0` prints nothing.
#' @param progress deprecated name of `trace`; still works, with a warning.
#' @return `data` with its missing values filled in: every column keeps its
#'   type (factors keep their levels, integers stay integers, logicals stay
#'   logical); columns without missing values are unchanged.  A column that
#'   has no value at all is an error.
#' @seealso [bris_forest()], which imputes the same way while it grows.
#' @examples
#' air <- airquality
#' air$Month <- factor(air$Month)
#' done <- bris_impute(air, ntree = 50, seed = 1, threads = 1)
#' colSums(is.na(done))
#' @export
bris_impute <- function(data, formula = NULL, passes = 1, ntree = 100, mtry = NULL, nodesize = NULL,
                        nsplit = 10, seed = NULL, threads = NULL, trace = interactive(),
                        progress = NULL) {
  if (!is.data.frame(data)) stop("'data' must be a data frame", call. = FALSE)
  if (nrow(data) < 2) stop("'data' needs at least two rows", call. = FALSE)
  passes <- .count_arg(passes, "passes")
  ntree <- .count_arg(ntree, "ntree")
  nsplit <- .count_arg(nsplit, "nsplit", allow_zero = TRUE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  seed <- .seed_arg(seed)
  trace <- .trace_flag(.trace_alias(trace, progress))
  if (!anyNA(data)) return(data)
  empty <- names(data)[vapply(data, function(v) all(is.na(v)), TRUE)]
  if (length(empty))
    stop(sprintf("column%s %s %s no value to impute from", if (length(empty) > 1) "s" else "",
                 paste0("'", empty, "'", collapse = ", "), if (length(empty) > 1) "have" else "has"),
         call. = FALSE)
  supported <- vapply(data, function(v) is.numeric(v) || is.factor(v) || is.logical(v) || is.character(v), TRUE)
  if (!all(supported))
    stop(sprintf("column '%s' must be numeric, logical, character or a factor", names(data)[!supported][1]),
         call. = FALSE)
  if (is.null(formula)) {
    x <- data
    resp <- list(y = data.frame(.row = as.numeric(seq_len(nrow(data)))), time = NULL, status = NULL,
                 rule = .rule_code("random"), columns = character(0))
  } else {
    resp <- .impute_response(formula, data)
    x <- data[resp$predictors]
  }
  codes <- .impute_codes(x)
  mtry <- if (is.null(mtry)) max(1L, ceiling(sqrt(ncol(x)))) else .count_arg(mtry, "mtry")
  if (mtry > ncol(x)) stop(sprintf("'mtry' must not exceed the number of predictors (%d)", ncol(x)), call. = FALSE)
  # Small leaves whatever the form: the values that fill an entry come
  # from the cases that share its leaf.
  nodesize <- if (is.null(nodesize)) 1L else .count_arg(nodesize, "nodesize")
  args <- .grow_args(resp$time, resp$status, codes, ntree = ntree, mtry = mtry, nodesize = nodesize,
                     nsplit = nsplit, splitrule = resp$rule, seed = seed$engine, threads = threads,
                     ens = character(0), perf = FALSE, forest = FALSE, y = resp$y,
                     trace = trace, nimpute = passes,
                     opt_extra = "impute_only")
  raw <- .grow_call(args)
  responses <- if (is.null(formula)) NA_character_ else resp$columns
  .fill_imputed(data, raw$imputation, c(responses, names(x)))
}

# The response block of a supervised imputation: a Surv() outcome (its time
# and status columns are imputed too), a number or a factor.
.impute_response <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3) stop("'formula' must be a formula with a response",
                                                                  call. = FALSE)
  tt <- .predictor_terms(formula, data)
  predictors <- attr(tt, "term.labels")
  unknown <- setdiff(c(all.vars(formula[[2]]), predictors), names(data))
  if (length(unknown) || !all(predictors %in% names(data)))
    stop("the formula must name columns of 'data' (no transformed predictors)", call. = FALSE)
  lhs <- formula[[2]]
  if (is.call(lhs) && as.character(lhs[[1]])[length(as.character(lhs[[1]]))] == "Surv") {
    if (length(lhs) != 3 || !is.name(lhs[[2]]) || !is.name(lhs[[3]]))
      stop("a Surv() response must name a time and a status column of 'data'", call. = FALSE)
    tn <- as.character(lhs[[2]]); sn <- as.character(lhs[[3]])
    status <- data[[sn]]
    if (is.logical(status)) status <- as.integer(status)
    if (!is.numeric(status) || any(!is.na(status) & !status %in% c(0, 1)))
      stop("the status column must be 0/1 or logical", call. = FALSE)
    if (!any(status > 0, na.rm = TRUE)) stop("the data hold no event", call. = FALSE)
    return(list(y = NULL, time = .nan_as_na(as.numeric(data[[tn]])), status = .nan_as_na(as.numeric(status)),
                rule = .rule_code("logrank"), columns = c(tn, sn), predictors = setdiff(predictors, c(tn, sn))))
  }
  if (!is.name(lhs)) stop("the response must be a column of 'data'", call. = FALSE)
  yn <- as.character(lhs)
  y <- data[[yn]]
  if (is.character(y) || is.logical(y)) y <- factor(y)
  classification <- is.factor(y)
  list(y = stats::setNames(data.frame(if (classification) y else .nan_as_na(as.numeric(y))), yn), time = NULL, status = NULL,
       rule = .rule_code(if (classification) "gini" else "variance"), columns = yn,
       predictors = setdiff(predictors, yn))
}

# Engine codes of the columns: factors (and characters) by level, logicals
# 0/1, numbers as they are.
.impute_codes <- function(x) {
  for (j in seq_along(x)) {
    v <- x[[j]]
    if (is.character(v)) v <- factor(v)
    if (is.logical(v)) v <- as.integer(v)
    x[[j]] <- .nan_as_na(v)
  }
  x
}

# Writes the engine's imputed values back into `data`, each column in its
# own type.  `columns` names the data column of each column of the
# imputation matrix after the case number (NA for one that is not data).
.fill_imputed <- function(data, imputation, columns) {
  if (is.null(imputation)) return(data)
  m <- matrix(imputation, ncol = 1L + length(columns))
  rows <- as.integer(m[, 1])
  for (k in which(!is.na(columns))) {
    v <- data[[columns[k]]]
    missing <- is.na(v[rows])
    if (any(missing)) data[[columns[k]]][rows[missing]] <- .as_column_type(v, m[missing, 1L + k])
  }
  data
}

.as_column_type <- function(v, value) {
  if (is.factor(v)) return(factor(levels(v)[as.integer(round(value))], levels = levels(v)))
  if (is.character(v)) return(sort(unique(stats::na.omit(v)))[as.integer(round(value))])
  if (is.logical(v)) return(round(value) != 0)
  if (is.integer(v)) return(as.integer(round(value)))
  value
}
