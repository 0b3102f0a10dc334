% Please edit documentation in R/cluster.R
\name{bris_merge}
\alias{bris_merge}
\title{Join forests grown in pieces into one forest}
\usage{
bris_merge(..., threads = NULL)
}
\arguments{
\item{...}{shares made by `bris_forest(..., trees = )` that together hold
every tree of the forest once, or fitted `"bris_forest"` objects grown
on the same data with the same settings (other than `ntree` and
`seed`) and with their forests kept.  A list of them may be given as
well.}

\item{threads}{number of threads of the replay that remakes the
estimates; `NULL` uses all cores.}
}
\value{
A fitted `"bris_forest"`, as \code{\link{bris_forest}} returns it.
}
\description{
`bris_merge()` joins the shares of one forest grown with
`bris_forest(..., trees = )` (for example as batch jobs on several
machines) into the forest that a single call with the same seed grows,
identical in its trees, estimates and error curve.  Given forests
grown separately on the same data (each with all its trees, typically with
different seeds), it joins them into one larger forest: the trees of the
first, then those of the second, and so on; the out-of-bag estimates and
the error curve of the joined forest are computed anew over all its trees.
}
\details{
Growing on an R cluster (`bris_forest(..., cluster = cl)`) uses the same
mechanism: each worker grows a contiguous share of the trees and the
master joins them.
}
\examples{
library(survival)
# Two shares of one 40-tree forest, grown separately...
a <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7,
                 trees = 1:20, threads = 1)
b <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7,
                 trees = 21:40, threads = 1)
a
fit <- bris_merge(a, b, threads = 1)
# ...are the forest one call grows.
whole <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7, threads = 1)
all.equal(fit$error, whole$error)
# Two forests grown with different seeds make one of 80 trees.
more <- bris_merge(whole, bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40,
                                      seed = 8, threads = 1), threads = 1)
more$settings$ntree
}
\seealso{
\code{\link{bris_forest}} (arguments `trees` and `cluster`).
}
