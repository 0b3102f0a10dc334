% Please edit documentation in R/relations.R
\name{bris_min_depth}
\alias{bris_min_depth}
\alias{plot.bris_min_depth}
\title{Variables used and minimal depth of a forest}
\usage{
bris_min_depth(fit)

\method{plot}{bris_min_depth}(x, ...)
}
\arguments{
\item{fit}{a \code{"bris_forest"} grown with \code{var_used} and \code{split_depth}
(either form of each).}

\item{x}{a \code{"bris_min_depth"} data frame.}

\item{...}{further graphical parameters passed to \code{graphics::dotchart()}.}
}
\value{
A data frame of class \code{"bris_min_depth"}, one row per predictor
sorted by minimal depth (ties by more splits first), with columns
\code{variable}, \code{splits} and \code{min_depth}.  \code{plot()} draws it and
returns it invisibly.
}
\description{
Summarises how a forest uses each predictor: how often it is split on
(over all trees) and its minimal depth, the depth (1 at the root) at
which it is first split on along a case's path, averaged over trees and
cases.  A predictor never split on along a path counts the tree's
largest leaf depth + 1 there.  A small minimal depth marks a predictor
that separates cases early, a usual sign of an important one.
}
\examples{
library(survival)
fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 1,
                   var_used = TRUE, split_depth = TRUE)
md <- bris_min_depth(fit)
md
plot(md)
}
