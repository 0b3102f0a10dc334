#' Plot the prediction error of a forest
#'
#' Draws the out-of-bag concordance error against the number of trees (one
#' line per cause for a competing-risk forest).  For a regression forest the
#' out-of-bag mean squared error; for a classification forest the overall
#' out-of-bag error (thick line) and, for the misclassification rate, one
#' line per class.
#'
#' @param x a fitted `"bris_forest"`.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 2)
#' plot(fit)
#' plot(bris_forest(Species ~ ., data = iris, ntree = 50, threads = 1, seed = 2))
#' @export
plot.bris_forest <- function(x, ...) {
  err <- as.matrix(if (is.null(x$error)) NA_real_ else x$error)
  trees <- which(!is.na(err[, 1]))
  if (length(trees) == 0) stop("this forest has no out-of-bag error (grown without bootstrap)", call. = FALSE)
  args <- utils::modifyList(list(x = trees, y = err[trees, , drop = FALSE],
                                 type = if (length(trees) > 1) "l" else "p", lty = 1,
                                 col = seq_len(ncol(err)), xlab = "Number of trees",
                                 ylab = "Out-of-bag concordance error", main = "Prediction error"), list(...))
  do.call(graphics::matplot, args)
  if (ncol(err) > 1) graphics::legend("topright", legend = colnames(err), col = args$col, lty = 1, bty = "n")
  invisible(x)
}

#' Plot estimated survival curves of chosen cases
#'
#' For a competing-risk forest the cumulative incidence of one cause is
#' drawn instead.  With many cases the curves are drawn thinner and
#' translucent, and the legend is left out (it would hide the curves).
#'
#' @param fit a fitted `"bris_forest"`.
#' @param cases case indices (rows of the data used) or case names.
#' @param oob draw the out-of-bag estimates (the default); `FALSE` draws the
#'   in-bag ones, the only ones of a forest grown with `bootstrap = "none"`.
#' @param cause competing risks: the cause (name or number) whose cumulative
#'   incidence is drawn.
#' @param col colours of the curves, recycled over the cases.
#' @param lty,lwd line types and widths of the curves, recycled over the
#'   cases.
#' @param legend add a legend naming the cases; by default only for up to 10
#'   cases.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return The plotted survival (or cumulative incidence) matrix (cases by
#'   time), invisibly.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 3)
#' plot_survival(fit, cases = 1:3)
#' plot_survival(fit, cases = 1:60)
#' @export
plot_survival <- function(fit, cases = 1:3, oob = TRUE, cause = 1, col = NULL, lty = 1, lwd = NULL,
                          legend = length(cases) <= 10, ...) {
  if (!inherits(fit, "bris_forest")) stop("'fit' must be a bris_forest", call. = FALSE)
  competing <- !is.null(fit$causes)
  if (competing) {
    cif <- if (oob) fit$cif else fit$cif_inbag
    if (length(cause) != 1 || !(cause %in% fit$causes || (is.numeric(cause) && cause %in% seq_along(fit$causes))))
      stop(sprintf("'cause' must be one of %s or a number up to %d", paste(fit$causes, collapse = ", "),
                   length(fit$causes)), call. = FALSE)
    surv <- cif[[cause]]
  } else {
    surv <- if (oob) fit$survival else fit$survival_inbag
  }
  if (is.null(surv))
    stop("the forest holds no ", if (oob) "out-of-bag " else "",
         if (competing) "cumulative incidence" else "survival", " estimates",
         if (oob && identical(fit$settings$bootstrap, "none")) " (grown with bootstrap = \"none\"; use oob = FALSE)",
         call. = FALSE)
  if (is.character(cases)) {
    if (!all(cases %in% rownames(surv))) stop("unknown case names", call. = FALSE)
  } else if (!is.numeric(cases) || length(cases) == 0 || any(cases < 1 | cases > nrow(surv))) {
    stop(sprintf("'cases' must be indices between 1 and %d or case names", nrow(surv)), call. = FALSE)
  }
  s <- surv[cases, , drop = FALSE]
  m <- nrow(s)
  many <- m > 10
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(3, m), "Dark 3")[seq_len(m)]
    if (many) col <- grDevices::adjustcolor(col, alpha.f = max(0.15, min(0.8, 8 / m)))
  }
  col <- rep_len(col, m)
  lty <- rep_len(lty, m)
  lwd <- rep_len(if (is.null(lwd)) (if (many) 1 else 2) else lwd, m)
  times <- c(0, fit$time_grid)
  label <- if (competing) paste("Cumulative incidence of", if (is.numeric(cause)) fit$causes[cause] else cause)
           else "Estimated survival"
  args <- utils::modifyList(list(x = range(times), y = c(0, 1), type = "n", xlab = "Time", ylab = label,
                                 main = if (competing) "Forest cumulative incidence estimates"
                                        else "Forest survival estimates"), list(...))
  do.call(graphics::plot, args)
  for (k in seq_len(m)) graphics::lines(times, c(if (competing) 0 else 1, s[k, ]), type = "s",
                                        col = col[k], lty = lty[k], lwd = lwd[k])
  if (legend) graphics::legend(if (competing) "topleft" else "bottomleft", legend = paste("case", rownames(s)),
                               col = col, lty = lty, lwd = lwd, bty = "n")
  invisible(s)
}
