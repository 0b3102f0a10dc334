#' Fitted values, residuals and number of cases of a forest
#'
#' `fitted()` returns the out-of-bag estimates of the cases the forest was
#' grown on, as [predict.bris_forest()] without `newdata` does: for each
#' case only the trees that left it out, so the values are honest
#' predictions rather than in-bag ones.  A regression forest gives the
#' out-of-bag means, a classification forest the out-of-bag predicted
#' classes, a survival forest the out-of-bag mortality (expected number of
#' events, a risk score: larger is worse) and a competing-risk forest the
#' out-of-bag expected time lost to each cause (a case-by-cause matrix).
#' For survival probabilities at chosen times use `predict(fit, times = )`.
#' Cases without an out-of-bag estimate (in the sample of every tree) are
#' `NA`; with `na.action = na.exclude` so are the excluded cases.
#'
#' `residuals()` of a regression forest is the observed response minus the
#' out-of-bag mean (`NA` where the response is missing or there is no
#' out-of-bag estimate).  `nobs()` is the number of cases the forest was
#' grown on.
#'
#' @param object a fitted `"bris_forest"`.
#' @param ... not used.
#' @return `fitted()`: a vector (named by case), factor, matrix or data
#'   frame as described; `residuals()`: a numeric vector; `nobs()`: a
#'   whole number.
#' @examples
#' fit <- bris_forest(mpg ~ ., data = mtcars, ntree = 100, threads = 1, seed = 1)
#' head(fitted(fit))
#' head(residuals(fit))
#' nobs(fit)
#' @name fitted.bris_forest
#' @importFrom stats fitted residuals nobs
#' @export
fitted.bris_forest <- function(object, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., character(0), "fitted")
  family <- .family_of(object)
  pred <- .oob_prediction(object, family)
  switch(family$name, survival = , competing = pred$mortality, pred$predicted)
}

#' @rdname fitted.bris_forest
#' @export
residuals.bris_forest <- function(object, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., character(0), "residuals")
  if (!identical(object$family, "regression"))
    stop("residuals() is defined for regression forests; for survival use bris_score() or predict(fit, times = )",
         call. = FALSE)
  predicted <- fitted(object)
  observed <- stats::naresid(object$na.action, unname(object$y))
  stats::setNames(observed - unname(predicted), names(predicted))
}

#' @rdname fitted.bris_forest
#' @export
nobs.bris_forest <- function(object, ...) object$n
