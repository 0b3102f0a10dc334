\name{bris_importance}
\alias{bris_importance}
\alias{print.bris_importance}
\alias{plot.bris_importance}
\title{Variable importance of a fitted forest}
\usage{
bris_importance(object, variables = NULL, type = c("permute", "random", "anti"),
  joint = FALSE, block_size = NULL, threshold = 1, newdata = NULL, threads = NULL)

\method{plot}{bris_importance}(x, column = 1, ...)
}
\arguments{
\item{object}{a fitted \code{bris_forest} (grown with \code{keep_forest = TRUE} and a bootstrap).}
\item{variables}{names (or positions) of the predictors; all by default.}
\item{type}{\code{"permute"}, \code{"random"} or \code{"anti"}.}
\item{joint}{if \code{TRUE}, one importance for all \code{variables} perturbed together.}
\item{block_size}{trees per block, 1 to \code{ntree} (default: all trees in one block).}
\item{threshold}{probability, 0 to 1, that the random and anti types perturb a node.}
\item{newdata}{optional test data holding the response: the importance is
then the increase in test error, every tree walking every test case.}
\item{threads}{number of threads (default: all); the result does not depend on it.}
\item{x}{a \code{bris_importance} object.}
\item{column}{which error column to draw.}
\item{...}{passed to \code{\link[graphics]{barplot}}.}
}
\value{
A \code{bris_importance} matrix with one row per predictor (or one row
\code{"joint"}) and one column per error measure: the concordance error for
survival, one per cause with competing risks, the mean squared error for
regression, and the overall and per-class error for classification.
Attributes: \code{type}, \code{data} (\code{"out-of-bag"} or \code{"test"}), \code{error} (the unperturbed out-of-bag error,
with one block), \code{blocks} and \code{family}.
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

With \code{block_size} below the number of trees, the trees are taken in
consecutive blocks; the importance is the mean over the complete blocks of
the perturbed error of the block's trees minus their unperturbed error (an
incomplete last block is left out).

Each predictor (or joint set) costs one walk of the stored forest over its
out-of-bag cases.  A fit grown with \code{keep_terminal = TRUE} is walked
straight to its kept terminal estimates; otherwise each walk rebuilds the
trees from the training data, several times slower.
\code{bris_forest(importance = )} keeps the terminal estimates while it
computes the importance.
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
