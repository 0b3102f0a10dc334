\name{bris_partial}
\alias{bris_partial}
\alias{plot.bris_partial}
\title{Partial dependence of a fitted forest on one predictor}
\usage{
bris_partial(object, variable, values = NULL, fixed = NULL, n_values = 25, threads = NULL)

\method{plot}{bris_partial}(x, ...)
}
\arguments{
\item{object}{a fitted \code{bris_forest} (grown with \code{keep_forest = TRUE}).}
\item{variable}{the name of the predictor.}
\item{values}{the values to set it to: by default the levels of a factor,
or up to \code{n_values} quantiles of a numeric predictor.}
\item{fixed}{a named list of other predictors held at one value each
(second-order partial dependence).}
\item{n_values}{number of grid values when \code{values} is not given.}
\item{threads}{number of threads (default: all).}
\item{x}{a \code{bris_partial} object.}
\item{...}{passed to the plotting functions.}
}
\value{
A data frame of class \code{bris_partial} with columns \code{value} and
\code{estimate}: the mean predicted response (regression), the mean class
probability with a column \code{class} (classification), the mean survival
with a column \code{time} (survival), or the mean cumulative incidence with
columns \code{cause} and \code{time} (competing risks).
}
\description{
For each value of the predictor, every training case is sent down the
forest with the predictor (and any \code{fixed} predictors) set to the given
value; the forest's estimates are averaged over the trees and then over
the cases.  The engine walks every stored tree once per value, so the
values share one pass over the forest (as many as fit in about 40 MB of
estimates) instead of one prediction per value.  The plot draws the
estimate against the values, or survival (cumulative incidence) curves
over time, one per value.
}
\examples{
fit <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 50, threads = 1, seed = 1)
pd <- bris_partial(fit, "lstat", threads = 1)
head(pd)
plot(pd)
library(survival)
sfit <- bris_forest(Surv(time, status) ~ karno + age + trt, data = veteran, ntree = 50,
                    threads = 1, seed = 1)
pds <- bris_partial(sfit, "karno", values = c(30, 60, 90), threads = 1)
plot(pds)
}
