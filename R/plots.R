#' Plot the prediction error of a survival forest
#'
#' Draws the out-of-bag concordance error against the number of trees.
#'
#' @param x a fitted `"bris_forest"`.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 2)
#' plot(fit)
#' @export
plot.bris_forest <- function(x, ...) {
  err <- x$error
  trees <- which(!is.na(err))
  if (length(trees) == 0) stop("this forest has no out-of-bag error (grown without bootstrap)", call. = FALSE)
  args <- utils::modifyList(list(x = trees, y = err[trees], type = if (length(trees) > 1) "l" else "p",
                                 xlab = "Number of trees", ylab = "Out-of-bag concordance error",
                                 main = "Prediction error"), list(...))
  do.call(graphics::plot, args)
  invisible(x)
}

#' Plot estimated survival curves of chosen cases
#'
#' @param fit a fitted `"bris_forest"`.
#' @param cases case indices (rows of the data used) or case names.
#' @param oob use the out-of-bag estimates instead of the in-bag ones.
#' @param col colours of the curves.
#' @param legend add a legend naming the cases.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return The plotted survival matrix (cases by time), invisibly.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 3)
#' plot_survival(fit, cases = 1:3)
#' @export
plot_survival <- function(fit, cases = 1:3, oob = FALSE, col = NULL, legend = TRUE, ...) {
  if (!inherits(fit, "bris_forest")) stop("'fit' must be a bris_forest", call. = FALSE)
  surv <- if (oob) fit$survival_oob else fit$survival
  if (is.null(surv)) stop("the forest holds no ", if (oob) "out-of-bag " else "", "survival estimates",
                          call. = FALSE)
  if (is.character(cases)) {
    if (!all(cases %in% rownames(surv))) stop("unknown case names", call. = FALSE)
  } else if (!is.numeric(cases) || any(cases < 1 | cases > nrow(surv))) {
    stop(sprintf("'cases' must be indices between 1 and %d or case names", nrow(surv)), call. = FALSE)
  }
  s <- surv[cases, , drop = FALSE]
  if (is.null(col)) col <- grDevices::hcl.colors(max(3, nrow(s)), "Dark 3")[seq_len(nrow(s))]
  times <- c(0, fit$time_grid)
  args <- utils::modifyList(list(x = range(times), y = c(0, 1), type = "n", xlab = "Time",
                                 ylab = "Estimated survival", main = "Forest survival estimates"), list(...))
  do.call(graphics::plot, args)
  for (k in seq_len(nrow(s))) graphics::lines(times, c(1, s[k, ]), type = "s", col = col[k], lwd = 2)
  if (legend) graphics::legend("bottomleft", legend = paste("case", rownames(s)), col = col, lwd = 2, bty = "n")
  invisible(s)
}
