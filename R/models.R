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
#' @param subset,na.action as in [stats::lm()].
#' @return An object of class `"bris_rank_svm"` with the coefficients, the
#'   final loss, the number of comparable pairs and the optimiser's report.
#'   `predict()` gives the risk score x'beta of new data (larger = higher
#'   risk), `summary()` adds the concordance error of the fitted scores.
#' @examples
#' library(survival)
#' fit <- bris_rank_svm(Surv(time, status) ~ karno + age + diagtime, data = veteran)
#' fit
#' @export
bris_rank_svm <- function(formula, data, lambda = 1e-3, scale = TRUE, maxit = 200, subset = NULL,
                          na.action = NULL) {
  prep <- .survival_frame(formula, data, subset = substitute(subset), na.action = na.action, env = parent.frame())
  .single_event_response(prep, "bris_rank_svm")
  .positive_number(lambda, "lambda", allow_zero = TRUE)
  maxit <- .count_arg(maxit, "maxit")
  x <- .model_matrix(prep$x)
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
                 n = length(time), formula = formula, terms = prep$terms, xlevels = prep$xlevels,
                 time = time, status = status, linear_predictors = drop(x %*% coef)),
            class = "bris_rank_svm")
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
#' @param subset,na.action as in [stats::lm()].
#' @return An object of class `"bris_gehan"` with the coefficients and the
#'   solver's convergence report (objective, dual objective, duality gap,
#'   residuals).  `predict()` gives the linear predictor x'beta of new data
#'   (on the scale of log time, without intercept; larger = longer expected
#'   time), `summary()` adds the concordance error of the fitted predictor.
#' @examples
#' library(survival)
#' fit <- bris_gehan(Surv(time, status) ~ karno + age, data = veteran, lambda = 0.01)
#' fit
#' @export
bris_gehan <- function(formula, data, lambda = 0.01, alpha = 1, log_time = TRUE, standardize = TRUE,
                       maxit = 10000, tol = 1e-4, step = NULL, subset = NULL, na.action = NULL) {
  prep <- .survival_frame(formula, data, subset = substitute(subset), na.action = na.action, env = parent.frame())
  .single_event_response(prep, "bris_gehan")
  .positive_number(lambda, "lambda", allow_zero = TRUE)
  .positive_number(alpha, "alpha", allow_zero = TRUE)
  .positive_number(tol, "tol", allow_zero = TRUE)
  if (alpha > 1) stop("'alpha' must lie in [0, 1]", call. = FALSE)
  maxit <- .count_arg(maxit, "maxit", allow_zero = TRUE)
  if (log_time && any(prep$time <= 0)) stop("times must be positive to take logarithms", call. = FALSE)
  x <- .model_matrix(prep$x)
  constant <- colnames(x)[apply(x, 2, function(v) all(v == v[1]))]
  if (length(constant))
    stop(sprintf("predictor column%s %s %s constant: a rank loss cannot estimate %s; leave %s out",
                 if (length(constant) > 1) "s" else "", paste0("'", constant, "'", collapse = ", "),
                 if (length(constant) > 1) "are" else "is", if (length(constant) > 1) "their effects" else "its effect",
                 if (length(constant) > 1) "them" else "it"), call. = FALSE)
  y <- if (log_time) log(prep$time) else prep$time
  spread <- rep(1, ncol(x))
  z <- x
  if (standardize) {
    spread <- apply(x, 2, stats::sd)
    spread[!is.finite(spread) | spread == 0] <- 1
    z <- sweep(sweep(x, 2, colMeans(x)), 2, spread, "/")
  }
  if (is.null(step)) step <- nrow(z) * max(svd(z, nu = 0, nv = 0)$d)^2
  .positive_number(step, "step")
  r <- .Call(bv_gehan_fit, z, as.double(y), as.double(prep$status == 1), as.double(lambda), as.double(alpha),
             as.double(step), maxit, as.double(tol))
  coef <- stats::setNames(drop(r$beta) / spread, colnames(x))
  structure(c(list(coefficients = coef, formula = formula, n = nrow(x), lambda = lambda, alpha = alpha,
                   log_time = log_time, terms = prep$terms, xlevels = prep$xlevels, time = prep$time,
                   status = prep$status, linear_predictors = drop(x %*% coef)),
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

# Both rank models score one event type against censoring.
.single_event_response <- function(prep, fun) {
  if (!is.null(prep$causes))
    stop(sprintf("%s fits a survival response with one event type; a competing-risk response (factor event) ",
                 fun), "cannot be used: fit one cause at a time with a 0/1 status, or use bris_forest()",
         call. = FALSE)
  if (length(prep$time) < 2) stop("at least two complete cases are needed", call. = FALSE)
  if (!any(prep$status > 0)) stop("the data hold no event", call. = FALSE)
  if (!is.null(prep$weights)) stop("'weights' are not supported by ", fun, call. = FALSE)
}

.positive_number <- function(v, name, allow_zero = FALSE) {
  ok <- is.numeric(v) && length(v) == 1 && is.finite(v) && (v > 0 || (allow_zero && v == 0))
  if (!ok) stop(sprintf("'%s' must be a single finite %s number", name,
                        if (allow_zero) "non-negative" else "positive"), call. = FALSE)
}

.model_matrix <- function(x) {
  if (nrow(x) == 0) return(matrix(0, 0, 0))
  # Missing values of new data stay as NA rows instead of dropping out.
  stats::model.matrix(~ ., stats::model.frame(~ ., x, na.action = stats::na.pass))[, -1, drop = FALSE]
}

.rank_hints <- list(type = "the prediction is the linear predictor x'beta, the model's only one")

# x'beta of new data, or of the cases of the fit.
.rank_model_predict <- function(object, newdata) {
  if (is.null(newdata)) return(object$linear_predictors)
  x <- .model_matrix(.new_predictors(object$terms, object$xlevels, newdata))
  drop(x[, names(object$coefficients), drop = FALSE] %*% object$coefficients)
}

#' @export
predict.bris_rank_svm <- function(object, newdata = NULL, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., "newdata", "predict", .rank_hints)
  .rank_model_predict(object, newdata)
}

#' @export
predict.bris_gehan <- function(object, newdata = NULL, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., "newdata", "predict", .rank_hints)
  .rank_model_predict(object, newdata)
}

.rank_model_summary <- function(object, kind, risk_sign) {
  structure(list(kind = kind, n = object$n, events = sum(object$status > 0), coefficients = object$coefficients,
                 concordance_error = concordance_error(object$time, object$status,
                                                       risk_sign * object$linear_predictors),
                 fit = object), class = "summary.bris_rank_model")
}

#' @export
summary.bris_rank_svm <- function(object, ...) .rank_model_summary(object, "Linear ranking SVM", 1)

#' @export
summary.bris_gehan <- function(object, ...) .rank_model_summary(object, "Penalised Gehan AFT fit", -1)

#' @export
print.summary.bris_rank_model <- function(x, ...) {
  cat(sprintf("%s: %d cases, %d events\n", x$kind, x$n, x$events))
  f <- x$fit
  if (inherits(f, "bris_gehan")) {
    cat(sprintf("lambda = %g, alpha = %g; objective %.6g, duality gap %.3g after %d iterations (%s)\n", f$lambda,
                f$alpha, f$objective, f$duality_gap, f$iterations, if (isTRUE(f$converged)) "converged" else "not converged"))
  } else {
    cat(sprintf("lambda = %g; mean squared hinge loss %.5f over %.0f pairs (%s)\n", f$lambda, f$loss, f$pairs,
                if (isTRUE(f$converged)) "converged" else "not converged"))
  }
  cat(sprintf("Concordance error of the fitted %s on these data: %.4f\n",
              if (inherits(f, "bris_gehan")) "linear predictor (larger = later)" else "scores", x$concordance_error))
  cat("Coefficients:\n")
  print(x$coefficients)
  invisible(x)
}
