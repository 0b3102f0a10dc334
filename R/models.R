#' Linear survival ranking support vector machine
#'
#' Fits a linear risk score by minimising the mean squared hinge loss over
#' all comparable pairs (a case with an event against every case with a
#' strictly later time) plus a ridge penalty.  Loss and gradient are
#' computed in compiled code in O(n log n); the optimiser is R's BFGS.
#'
#' @param formula a formula with a `survival::Surv(time, status)` response.
#' @param data a data frame.
#' @param lambda ridge penalty on the coefficients.
#' @param scale standardise the predictors before fitting (the coefficients
#'   are reported on the original scale).
#' @param maxit largest number of optimiser iterations.
#' @return An object of class `"bris_rank_svm"` with the coefficients, the
#'   final loss, the number of comparable pairs and the optimiser's report.
#' @examples
#' library(survival)
#' fit <- bris_rank_svm(Surv(time, status) ~ karno + age + diagtime, data = veteran)
#' fit
#' @export
bris_rank_svm <- function(formula, data, lambda = 1e-3, scale = TRUE, maxit = 200) {
  prep <- .survival_frame(formula, data)
  if (any(!(prep$status %in% c(0, 1)))) stop("the status must be 0 (censored) or 1 (event)", call. = FALSE)
  if (!is.numeric(lambda) || length(lambda) != 1 || is.na(lambda) || lambda < 0)
    stop("'lambda' must be a single non-negative number", call. = FALSE)
  maxit <- .count_arg(maxit, "maxit")
  x <- stats::model.matrix(~ ., data = prep$x)[, -1, drop = FALSE]
  center <- if (scale) colMeans(x) else rep(0, ncol(x))
  spread <- if (scale) apply(x, 2, stats::sd) else rep(1, ncol(x))
  spread[!is.finite(spread) | spread == 0] <- 1
  z <- sweep(sweep(x, 2, center), 2, spread, "/")
  time <- prep$time
  status <- prep$status
  evaluate <- function(beta) {
    r <- .Call(bv_svm_rank, as.double(z %*% beta), time, status)
    list(value = r$loss + 0.5 * lambda * sum(beta^2), gradient = drop(crossprod(z, r$gradient)) + lambda * beta,
         pairs = r$pairs, loss = r$loss)
  }
  opt <- stats::optim(rep(0, ncol(z)), function(b) evaluate(b)$value, function(b) evaluate(b)$gradient,
                      method = "BFGS", control = list(maxit = maxit))
  final <- evaluate(opt$par)
  coef <- stats::setNames(opt$par / spread, colnames(x))
  structure(list(coefficients = coef, loss = final$loss, objective = final$value, pairs = final$pairs,
                 lambda = lambda, converged = opt$convergence == 0, iterations = opt$counts[["function"]],
                 n = length(time), formula = formula), class = "bris_rank_svm")
}

#' @export
print.bris_rank_svm <- function(x, ...) {
  cat(sprintf("Linear ranking SVM: %d cases, %.0f comparable pairs, lambda = %g\n", x$n, x$pairs, x$lambda))
  cat(sprintf("Mean squared hinge loss %.5f (%s)\n", x$loss, if (x$converged) "converged" else "not converged"))
  cat("Coefficients (larger score = higher risk):\n")
  print(x$coefficients)
  invisible(x)
}

#' @export
coef.bris_rank_svm <- function(object, ...) object$coefficients

#' Penalised Gehan accelerated failure time regression
#'
#' Fits log(time) = x'beta + error by minimising Gehan's rank loss plus an
#' elastic-net penalty, solved by a linearised ADMM over the comparable
#' pairs.  The intercept is not identified by a rank loss and is not
#' returned.
#'
#' @param formula a formula with a `survival::Surv(time, status)` response.
#' @param data a data frame.
#' @param lambda penalty level.
#' @param alpha elastic-net mixing: `alpha * lambda` weighs the L1 norm and
#'   `(1 - alpha) * lambda` the squared L2 norm.
#' @param log_time model the logarithm of the times (the usual AFT model).
#' @param standardize fit on centred predictors scaled to unit variance (the
#'   penalty then treats all predictors alike, and the solver converges much
#'   faster); coefficients are reported on the original scale.
#' @param maxit largest number of ADMM iterations.
#' @param tol relative tolerance of the stopping rule.
#' @param step linearisation constant of the coefficient step; by default
#'   n times the largest squared singular value of the (standardised)
#'   predictor matrix, which bounds the squared norm of the pair-difference
#'   map.
#' @return An object of class `"bris_gehan"` with the coefficients and the
#'   solver's convergence report (objective, dual objective, duality gap,
#'   residuals).
#' @examples
#' library(survival)
#' fit <- bris_gehan(Surv(time, status) ~ karno + age, data = veteran, lambda = 0.01)
#' fit
#' @export
bris_gehan <- function(formula, data, lambda = 0.01, alpha = 1, log_time = TRUE, standardize = TRUE,
                       maxit = 10000, tol = 1e-4, step = NULL) {
  prep <- .survival_frame(formula, data)
  for (nm in c("lambda", "alpha", "tol")) {
    v <- get(nm)
    if (!is.numeric(v) || length(v) != 1 || is.na(v) || v < 0) stop(sprintf("'%s' must be a single non-negative number", nm),
                                                                     call. = FALSE)
  }
  if (alpha > 1) stop("'alpha' must lie in [0, 1]", call. = FALSE)
  maxit <- .count_arg(maxit, "maxit", allow_zero = TRUE)
  if (log_time && any(prep$time <= 0)) stop("times must be positive to take logarithms", call. = FALSE)
  x <- stats::model.matrix(~ ., data = prep$x)[, -1, drop = FALSE]
  y <- if (log_time) log(prep$time) else prep$time
  spread <- rep(1, ncol(x))
  z <- x
  if (standardize) {
    spread <- apply(x, 2, stats::sd)
    spread[!is.finite(spread) | spread == 0] <- 1
    z <- sweep(sweep(x, 2, colMeans(x)), 2, spread, "/")
  }
  if (is.null(step)) step <- nrow(z) * max(svd(z, nu = 0, nv = 0)$d)^2
  if (!is.numeric(step) || length(step) != 1 || !is.finite(step) || step <= 0)
    stop("'step' must be a single positive number", call. = FALSE)
  r <- .Call(bv_gehan_fit, z, as.double(y), as.double(prep$status == 1), as.double(lambda), as.double(alpha),
             as.double(step), maxit, as.double(tol))
  coef <- stats::setNames(drop(r$beta) / spread, colnames(x))
  structure(c(list(coefficients = coef, formula = formula, n = nrow(x), lambda = lambda, alpha = alpha),
              r[setdiff(names(r), "beta")]), class = "bris_gehan")
}

#' @export
print.bris_gehan <- function(x, ...) {
  cat(sprintf("Penalised Gehan AFT fit: %d cases, %.0f pairs, lambda = %g, alpha = %g\n", x$n, x$pairs, x$lambda,
              x$alpha))
  cat(sprintf("Objective %.6g, duality gap %.3g, %d iterations (%s)\n", x$objective, x$duality_gap, x$iterations,
              if (isTRUE(x$converged)) "converged" else "not converged"))
  cat("Coefficients:\n")
  print(x$coefficients)
  invisible(x)
}

#' @export
coef.bris_gehan <- function(object, ...) object$coefficients
