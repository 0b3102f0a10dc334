# The x/y form of bris_forest(): predictors as a data frame or matrix and
# the response as a vector, factor, Surv() object or several columns.  It
# is turned into the formula and data the formula form takes, so both grow
# the same forest.

# A formula and data frame from `x` and `y`.  The response takes a name
# no predictor has, so that `.` on the right names exactly the columns of x.
.xy_formula_data <- function(x, y) {
  if (is.null(x)) stop("give the predictors 'x' along with 'y', or a formula and 'data'", call. = FALSE)
  if (is.matrix(x)) {
    if (is.null(colnames(x))) colnames(x) <- paste0("x", seq_len(ncol(x)))
    x <- as.data.frame(x, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(x)) stop("'x' must be a data frame or a matrix of predictors", call. = FALSE)
  if (ncol(x) == 0L) stop("'x' has no predictor column", call. = FALSE)
  if (anyNA(names(x)) || any(names(x) == "") || anyDuplicated(names(x)))
    stop("the columns of 'x' need distinct, non-empty names", call. = FALSE)
  data <- x
  if (is.null(y)) return(list(formula = stats::as.formula("~ .", env = globalenv()), data = data))
  if (inherits(y, "Surv") || !(is.matrix(y) || is.data.frame(y))) {
    if (NROW(y) != nrow(x))
      stop(sprintf("'y' has %d cases and 'x' %d: they must hold the same cases", NROW(y), nrow(x)), call. = FALSE)
    name <- .free_name("y", names(x))
    data[[name]] <- y
    return(list(formula = stats::as.formula(paste(.backquoted(name), "~ ."), env = globalenv()), data = data))
  }
  # Several responses: each column one response, by its name.
  y <- as.data.frame(y, stringsAsFactors = FALSE)
  if (nrow(y) != nrow(x))
    stop(sprintf("'y' has %d cases and 'x' %d: they must hold the same cases", nrow(y), nrow(x)), call. = FALSE)
  if (ncol(y) == 1L) return(.xy_formula_data(x, y[[1]]))
  if (is.null(colnames(y)) || all(grepl("^V[0-9]+$", names(y)))) names(y) <- paste0("y", seq_len(ncol(y)))
  if (anyDuplicated(names(y)) || any(names(y) == ""))
    stop("the columns of 'y' need distinct, non-empty names", call. = FALSE)
  shared <- intersect(names(y), names(x))
  if (length(shared))
    stop(sprintf("'y' and 'x' both have a column named %s", paste0("'", shared, "'", collapse = ", ")), call. = FALSE)
  for (name in names(y)) data[[name]] <- y[[name]]
  lhs <- sprintf("bris_mv(%s)", paste(.backquoted(names(y)), collapse = ", "))
  list(formula = stats::as.formula(paste(lhs, "~ ."), env = asNamespace("brisvane")), data = data)
}

.free_name <- function(name, taken) {
  while (name %in% taken) name <- paste0(".", name)
  name
}

.backquoted <- function(names) ifelse(make.names(names) == names, names, paste0("`", names, "`"))

# The formula and data of a bris_forest() call, from either form.  Data
# frames given in the places of the formula and data are taken as x and y.
.forest_inputs <- function(formula, data, x, y) {
  if (!is.null(formula) && !inherits(formula, "formula") && (is.data.frame(formula) || is.matrix(formula)) &&
      is.null(x) && is.null(y)) {
    x <- formula
    y <- data
    formula <- NULL
    data <- NULL
  }
  if (!is.null(x) || !is.null(y)) {
    if (!is.null(formula))
      stop("give a formula with 'data', or the predictors 'x' with the response 'y', not both", call. = FALSE)
    if (!is.null(data)) stop("'data' goes with a formula; with 'x' and 'y' leave it out", call. = FALSE)
    return(.xy_formula_data(x, y))
  }
  if (is.null(formula))
    stop("give a formula and 'data', or the predictors 'x' and the response 'y'", call. = FALSE)
  list(formula = formula, data = data)
}
