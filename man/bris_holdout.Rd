% Please edit documentation in R/holdout.R
\name{bris_holdout}
\alias{bris_holdout}
\title{Holdout importance of the predictors of a fitted forest}
\usage{
bris_holdout(object, vtry = 1, block_size = NULL, threads = NULL)
}
\arguments{
\item{object}{a fitted \code{"bris_forest"} grown with a bootstrap.}

\item{vtry}{predictors each tree leaves out.}

\item{block_size}{trees per block, 1 to the trees that leave a predictor
out (default: up to 10).}

\item{threads}{number of threads; the result does not depend on it.}
}
\value{
A \code{"bris_importance"} matrix, one row per predictor and one column
per error measure (as \code{\link[=bris_importance]{bris_importance()}}), with attribute
\code{holdout_blocks}, the number of complete blocks of each predictor;
\code{NA} for a predictor without one.
}
\description{
Grows the fit's forest again (same settings, data and seed, so the same
samples) with each tree leaving some predictors out of its splits, and
measures what leaving a predictor out costs: for each predictor, the
trees grown without it are taken in blocks of \code{block_size} trees, the
out-of-bag error of each block is compared with the error of the same
trees grown with every predictor, and the importance is the mean
difference over the complete blocks.  Unlike permutation importance the
trees can replace the predictor by others it is correlated with, so a
predictor whose information others carry too comes out small.
}
\details{
Tree t leaves out \code{vtry} predictors in turn (predictors
\code{(t - 1) * vtry + 1, ...} counted round the predictor list), so each
predictor is left out of about \code{ntree * vtry / p} trees; the forest
needs enough trees for at least one complete block per predictor.
}
\examples{
fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 130, threads = 1, seed = 1)
bris_holdout(fit, threads = 1)
}
