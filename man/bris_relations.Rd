% Please edit documentation in R/relations.R
\name{bris_relations}
\alias{bris_relations}
\title{Proximity, distance and forest weights of a stored forest}
\usage{
bris_relations(object, newdata = NULL, proximity = TRUE, distance = FALSE, forest_weights = FALSE,
  marginal = NULL, threads = NULL)
}
\arguments{
\item{object}{a fitted \code{"bris_forest"} (with its stored forest).}

\item{newdata}{optional data frame of new cases; \code{NULL} for the training
cases.}

\item{proximity, distance}{for the training cases: \code{FALSE}, \code{TRUE} (all
cases), \code{"inbag"} or \code{"oob"} (the cases each tree drew, or left out);
for new cases: \code{FALSE}, \code{TRUE} or \code{"training"} (new by training cases)
or \code{"new"} (the new cases among themselves).}

\item{forest_weights}{for the training cases \code{FALSE}, \code{TRUE}, \code{"inbag"}
or \code{"oob"} (the rows a tree weighs); for new cases \code{TRUE} or \code{FALSE}.}

\item{marginal}{names (or positions) of predictors to integrate out.}

\item{threads}{number of threads; the result does not depend on it.}
}
\value{
A list with the requested matrices \code{proximity}, \code{distance} and
\code{forest_weights} (rows are cases, named like the data's rows).
}
\description{
Recomputes the case-pair outputs of a fitted forest from its stored
trees: for the training cases (as \code{\link[=bris_forest]{bris_forest()}} makes them while
growing), or for new cases (as \code{\link[=predict.bris_forest]{predict.bris_forest()}} does), optionally
with some predictors integrated out.
}
\details{
With \code{marginal}, a case is sent down both daughters of every split on a
marginal predictor (and of every split on a predictor the case lacks),
so that in each tree it reaches a set of leaves rather than one: two
cases are then near in a tree when their sets share a leaf (proximity),
their tree distance is the smallest over the pairs of their leaves, and a
case's forest weight spreads over the in-bag cases of all its leaves in
proportion to their draws.  Training cases that form the columns of the
new-by-training and weight matrices stay in their own leaves.
}
\examples{
fit <- bris_forest(Species ~ ., data = iris, ntree = 50, threads = 1, seed = 1)
r <- bris_relations(fit, marginal = "Petal.Width", threads = 1)
round(r$proximity[1:3, 1:3], 2)
}
