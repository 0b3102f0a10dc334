\name{bris_importance}
\alias{bris_importance}
\alias{print.bris_importance}
\alias{plot.bris_importance}
\title{Variable importance of a fitted forest}
\usage{
bris_importance(object, variables = NULL, type = c("permute", "random", "anti"),
  joint = FALSE, block_size = NULL, threshold = 1, newdata = NULL, threads = NULL,
  case_specific = FALSE)

\method{plot}{bris_importance}(x, column = 1, ...)
}
\arguments{
\item{object}{a fitted \code{bris_forest} (grown with \code{keep_forest = TRUE} and a bootstrap).}
\item{variables}{names (or positions) of the predictors; all by default.}
\item{type}{\code{"permute"}, \code{"random"} or \code{"anti"}.}
\item{joint}{if \code{TRUE}, one importance for all \code{variables} perturbed together.}
\item{block_size}{trees per block, 1 to \code{ntree} (default: the fit's \code{error_block}).}
\item{threshold}{probability, 0 to 1, that the random and anti types perturb a node.}
\item{newdata}{optional test data holding the response: the importance is
then the increase in test error, every tree walking every test case.}
\item{threads}{number of threads (default: all); the result does not depend on it.}
\item{case_specific}{for regression and classification forests: also return,
as attribute \code{case}, each case's error under each perturbation (a
case-by-predictor matrix: the mean squared error of the perturbed terminal
means over the trees that scored the case, or the share of them whose
majority class is not the case's class).}
\item{x}{a \code{bris_importance} object.}
\item{column}{which error column to draw.}
\item{...}{passed to \code{\link[graphics]{barplot}}.}
}
\value{
A \code{bris_importance} matrix with one row per predictor (or one row
\code{"joint"}) and one column per error measure: the concordance error for
survival, one per cause with competing risks, the mean squared error for
regression, and the overall and per-class error for classification.
Attributes: \code{type}, \code{data} (\code{"out-of-bag"} or \code{"test"}), \code{error} (the unperturbed
error of the whole forest), \code{blocks} and \code{family}.
}
\description{
The importance of a predictor is how much the out-of-bag error of the
forest grows when the predictor's information is destroyed: each tree walks
its out-of-bag cases again with the predictor perturbed, and the error of
the perturbed out-of-bag ensemble is compared with that of the forest.
}
\details{
\code{"permute"} permutes the predictor's values among each tree's
out-of-bag cases; \code{"random"} sends a case, at every node split on the
predictor, to a daughter drawn in proportion to the daughters' training
sizes; \code{"anti"} sends it to the other daughter.  With \code{threshold}
below 1 the random and anti types perturb a node only with that
probability.  Every draw comes from the forest's seed, so the result is the
same for any number of threads.

The trees are taken in consecutive blocks of \code{block_size} trees; the
importance is the mean over the complete blocks of the perturbed error of
the block's trees minus their unperturbed error (an incomplete last block is
left out).  With blocks of one tree (the default for a fit grown with
\code{error_block = 1}) this is the mean over trees of each tree's increase
in out-of-bag error, as in Breiman's permutation importance; with one block
of all trees it is the increase in the error of the whole forest.

All predictors are scored in one pass over the stored forest: each tree
walks its out-of-bag cases once per predictor (only the cases whose path
tests the predictor need the walk).  A fit grown with
\code{keep_terminal = TRUE} is walked straight to its kept terminal
estimates; otherwise the trees are rebuilt from the training data.
\code{bris_forest(importance = )} computes the same importance while the
forest grows: for the same type and all predictors this function repeats it
exactly, as the forest keeps the seeds of its importance draws.
}
\examples{
fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 100, threads = 1, seed = 1)
imp <- bris_importance(fit, threads = 1)
imp
plot(imp)
bris_importance(fit, c("lstat", "rm"), joint = TRUE, threads = 1)
bris_importance(fit, "lstat", type = "anti", block_size = 25, threads = 1)
train <- MASS::Boston[1:400, ]; test <- MASS::Boston[401:506, ]
fit2 <- bris_forest(medv ~ ., data = train, ntree = 50, threads = 1, seed = 1)
bris_importance(fit2, c("lstat", "rm", "chas"), newdata = test, threads = 1)
}
