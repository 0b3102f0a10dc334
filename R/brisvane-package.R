#' brisvane: random survival forests and rank-based survival models
#'
#' Random forests for right-censored survival and competing-risk data, and
#' for regression (with conditional quantiles), classification, several
#' responses at once and no response at all, grown by a compiled engine
#' with OpenMP.  With the same seed a forest is reproduced exactly for any
#' number of threads, and a forest grown in pieces (on a cluster, or share
#' by share with the `trees` argument) is the forest grown in one go.  The package
#' also offers rank-based survival models and statistics.
#'
#' @section Forests:
#' * [bris_forest()] grows a forest; `print()`, `summary()`, `plot()`
#'   ([plot.bris_forest()]) and [plot_survival()] show it, and
#'   [as.data.frame.bris_forest()] gives its estimates as long data.
#' * [predict.bris_forest()] predicts new cases (or remakes the training
#'   estimates), with the test error when the new data hold the response.
#' * [bris_importance()], [bris_min_depth()] and [bris_holdout()] rank the
#'   predictors; [bris_partial()] gives partial dependence.
#' * [bris_impute()] completes a data frame with missing values;
#'   [bris_relations()] and [plot_proximity()] give proximity, distance and
#'   forest weights between cases.
#' * [bris_merge()] joins forests, or shares of one forest grown apart.
#' * [bris_mv()] names several responses of mixed types.
#'
#' @section Rank-based models and statistics:
#' [concordance_error()] (Harrell's, Uno's and the competing-risk
#' concordance), [bris_rank_svm()] (a linear ranking support vector
#' machine) and [bris_gehan()] (penalised Gehan rank regression).
#'
#' @section Vignettes:
#' `vignette(package = "brisvane")` lists worked examples: getting
#' started with survival forests; regression, classification and
#' quantiles; missing data, importance, partial dependence and proximity;
#' large data and forests grown across machines.
#'
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ trt + celltype + karno + age,
#'                    data = veteran[-(1:10), ], ntree = 50, seed = 1, threads = 1)
#' fit
#' # Survival of new patients at the forest's time points
#' pred <- predict(fit, veteran[1:10, ], threads = 1)
#' round(pred$survival[1:3, 1:5], 3)
#' # Concordance error of the out-of-bag risk
#' concordance_error(veteran$time[-(1:10)], veteran$status[-(1:10)], fit$mortality)
#' # Regression with quantiles, classification
#' bris_forest(mpg ~ ., data = mtcars, ntree = 50, seed = 1, threads = 1,
#'             quantiles = c(0.1, 0.9))
#' bris_forest(Species ~ ., data = iris, ntree = 50, seed = 1, threads = 1)
#' @useDynLib brisvane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom survival Surv
"_PACKAGE"

# Unloading the namespace also unloads the compiled library, so that a
# package reinstalled in the same session loads its new code.
.onUnload <- function(libpath) {
  library.dynam.unload("brisvane", libpath)
}
