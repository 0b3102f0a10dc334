#' Partial dependence of a fitted forest on one predictor
#'
#' For each value of the predictor, every training case is sent down the
#' forest with the predictor (and any `fixed` predictors) set to the given
#' value; the forest's estimates are averaged over the trees and then over
#' the cases.  The engine walks every stored tree once per value, so the
#' values share one pass over the forest (as many as fit in about 40 MB of
#' estimates) instead of one prediction per value.
#'
#' @param object a fitted `bris_forest` (grown with `keep_forest = TRUE`).
#' @param variable the name of the predictor.
#' @param values the values to set it to: by default the levels of a
#'   factor, or up to `n_values` quantiles of a numeric predictor.
#' @param fixed a named list of other predictors held at one value each
#'   (second-order partial dependence).
#' @param n_values number of grid values when `values` is not given.
#' @param threads number of threads (default: all).
#' @return A data frame of class `bris_partial` with columns `value` and
#'   `estimate`: the mean predicted response (regression), the mean class
#'   probability with a column `class` (classification), the mean survival
#'   with a column `time` (survival), or the mean cumulative incidence with
#'   columns `cause` and `time` (competing risks).
#' @examples
#' fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 50, threads = 1, seed = 1)
#' pd <- bris_partial(fit, "lstat", threads = 1)
#' head(pd)
#' plot(pd)
#' library(survival)
#' sfit <- bris_forest(Surv(time, status) ~ karno + age + trt, data = veteran, ntree = 50,
#'                     threads = 1, seed = 1)
#' pds <- bris_partial(sfit, "karno", values = c(30, 60, 90), threads = 1)
#' plot(pds)
#' @export
bris_partial <- function(object, variable, values = NULL, fixed = NULL, n_values = 25, threads = NULL) {
  family <- .family_of(object)
  forest <- .usable_forest(object)
  x <- forest$x
  if (!is.character(variable) || length(variable) != 1L || !variable %in% names(x))
    stop("'variable' must be the name of one predictor of the fit", call. = FALSE)
  column <- x[[variable]]
  if (is.null(values)) {
    values <- if (is.factor(column)) levels(column) else {
      if (!is.numeric(n_values) || length(n_values) != 1L || is.na(n_values) || n_values < 1)
        stop("'n_values' must be a positive whole number", call. = FALSE)
      unique(stats::quantile(column, seq(0, 1, length.out = n_values), names = FALSE, type = 1))
    }
  }
  if (!length(values) || anyNA(values)) stop("'values' must be given without missing values", call. = FALSE)
  if (!is.null(fixed) && (!is.list(fixed) || is.null(names(fixed)) || any(!names(fixed) %in% names(x)) ||
                          variable %in% names(fixed) || any(lengths(fixed) != 1L)))
    stop("'fixed' must be a named list of single values of other predictors", call. = FALSE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  n <- nrow(x)
  codes <- .partial_codes(column, values, variable)
  fixed_vars <- match(names(fixed), names(x))
  fixed_codes <- vapply(names(fixed), function(f) .partial_codes(x[[f]], fixed[[f]], f), 0)
  K <- length(object$time_grid)
  E <- max(1L, length(object$causes))
  # The engine sends the training cases down each stored tree once per
  # value, and returns their averaged estimates; the values go in chunks,
  # so that the case-by-time estimates of one call stay within some 40 MB
  # whatever the number of values.
  width <- switch(family$name, regression = 1L, classification = length(object$classes) + 1L, K * E)
  per_pass <- max(1L, floor(5e6 / (n * width)))
  chunks <- split(seq_along(values), ceiling(seq_along(values) / per_pass))
  # Survival: the survival function; competing risks: the cumulative
  # incidence of each cause.
  type <- if (family$name == "competing") 2L else 3L
  base <- .predict_args(object, forest, family, x[0, , drop = FALSE], NULL, threads)
  base$optLow <- .options(base$optLow, list(ens_all = FALSE, ens_oob = FALSE, perf = FALSE))
  base$optHigh <- .options(base$optHigh, "partial")
  parts <- lapply(chunks, function(k) {
    raw <- .replay_call(base, partial = list(type, match(variable, names(x)), length(k), codes[k], length(fixed),
                                             if (length(fixed)) as.integer(fixed_vars),
                                             if (length(fixed)) as.double(fixed_codes)))
    L <- length(k)
    # Mean over the training cases of each value's per-case averages.
    case_mean <- function(v, inner) {
      a <- array(v, c(n, inner, L))
      t(matrix(colMeans(a, na.rm = TRUE), inner, L))
    }
    switch(family$name,
      regression = list(case_mean(raw$partialRegr, 1L)),
      classification = {
        m <- case_mean(raw$partialClas, length(object$classes) + 1L)[, -1L, drop = FALSE]
        colnames(m) <- object$classes
        list(m)
      },
      survival = list(case_mean(raw$partialSurv, K)),
      competing = {
        a <- array(raw$partialSurv, c(n, K, E, L))
        stats::setNames(lapply(seq_len(E), function(e) t(matrix(colMeans(a[, , e, , drop = FALSE], dims = 1,
                                                                         na.rm = TRUE), K, L))), object$causes)
      })
  })
  # One value-by-column matrix per estimate (per cause with competing risks).
  joined <- lapply(seq_along(parts[[1]]), function(j) do.call(rbind, lapply(parts, `[[`, j)))
  names(joined) <- names(parts[[1]])
  shown <- if (is.factor(column)) factor(values, levels = levels(column)) else values
  out <- switch(family$name,
    regression = data.frame(value = shown, estimate = as.vector(joined[[1]])),
    classification = {
      m <- joined[[1]]
      data.frame(value = rep(shown, ncol(m)), class = factor(rep(colnames(m), each = nrow(m)), colnames(m)),
                 estimate = as.vector(m))
    },
    survival = {
      m <- joined[[1]]
      data.frame(value = rep(shown, ncol(m)), time = rep(object$time_grid, each = nrow(m)),
                 estimate = as.vector(m))
    },
    competing = do.call(rbind, lapply(names(joined), function(cause) {
      m <- joined[[cause]]
      data.frame(value = rep(shown, ncol(m)), cause = cause, time = rep(object$time_grid, each = nrow(m)),
                 estimate = as.vector(m))
    })))
  structure(out, class = c("bris_partial", "data.frame"), variable = variable, family = family$name)
}

# The engine's codes of partial values (as the covariate matrix holds
# them: level codes of factors, numbers otherwise).
.partial_codes <- function(train, values, name) {
  column <- .partial_column(train, values, name)
  as.double(.covariate_matrix(data.frame(v = column))$matrix[, 1])
}

# A column of partial values of the training column's kind; a value that
# is not a level of a factor is refused.
.partial_column <- function(train, values, name) {
  if (is.factor(train)) {
    bad <- setdiff(as.character(unique(values)), levels(train))
    if (length(bad))
      stop(sprintf("'%s' has no level %s", name, paste0("\"", bad, "\"", collapse = ", ")), call. = FALSE)
    return(factor(as.character(values), levels = levels(train), ordered = is.ordered(train)))
  }
  if (!is.numeric(values)) stop(sprintf("values of '%s' must be numeric", name), call. = FALSE)
  if (is.integer(train) && all(values == round(values))) as.integer(values) else as.double(values)
}

#' @rdname bris_partial
#' @param x a `bris_partial` object.
#' @param ... passed to the plotting functions.
#' @export
plot.bris_partial <- function(x, ...) {
  variable <- attr(x, "variable")
  d <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  if (!is.null(d$time)) {
    # Curves over time, one per value (one panel per cause).
    panels <- if (is.null(d$cause)) list(d) else split(d, d$cause)
    for (nm in names(panels) %||% "") {
      p <- if (nm == "") panels[[1]] else panels[[nm]]
      vals <- unique(p$value)
      cols <- grDevices::hcl.colors(length(vals))
      ylab <- if (is.null(d$cause)) "survival" else paste("cumulative incidence,", nm)
      graphics::plot(range(p$time), range(p$estimate), type = "n", xlab = "time", ylab = ylab,
                     main = paste("Partial dependence on", variable), ...)
      for (k in seq_along(vals)) {
        s <- p[p$value == vals[k], ]
        graphics::lines(s$time, s$estimate, type = "s", col = cols[k])
      }
      graphics::legend("topright", legend = format(vals), col = cols, lty = 1, title = variable, cex = 0.8)
    }
  } else if (!is.null(d$class)) {
    m <- tapply(d$estimate, list(d$value, d$class), sum)
    graphics::matplot(seq_len(nrow(m)), m, type = "l", lty = 1, xaxt = "n", xlab = variable,
                      ylab = "probability", main = paste("Partial dependence on", variable), ...)
    graphics::axis(1, seq_len(nrow(m)), rownames(m))
    graphics::legend("topright", legend = colnames(m), col = seq_len(ncol(m)), lty = 1, cex = 0.8)
  } else if (is.factor(d$value)) {
    graphics::plot(d$value, d$estimate, xlab = variable, ylab = "estimate",
                   main = paste("Partial dependence on", variable), ...)
  } else {
    graphics::plot(d$value, d$estimate, type = "b", xlab = variable, ylab = "estimate",
                   main = paste("Partial dependence on", variable), ...)
  }
  invisible(x)
}
