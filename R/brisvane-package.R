#' brisvane: random survival forests and rank-based survival models
#'
#' Survival forests ([bris_forest()]), concordance error of risk scores
#' ([concordance_error()]), a linear ranking SVM ([bris_rank_svm()]) and
#' penalised Gehan AFT regression ([bris_gehan()]), computed in compiled
#' code with OpenMP.
#'
#' @useDynLib brisvane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom survival Surv
#' @keywords internal
"_PACKAGE"

# Unloading the namespace also unloads the compiled library, so that a
# package reinstalled in the same session loads its new code.
.onUnload <- function(libpath) {
  library.dynam.unload("brisvane", libpath)
}
