% Please edit documentation in R/relations.R
\name{plot_proximity}
\alias{plot_proximity}
\title{Two-dimensional scaling of a forest's proximity}
\usage{
plot_proximity(fit, color = NULL, ...)
}
\arguments{
\item{fit}{a \code{"bris_forest"} grown with \code{proximity} (any selection; pairs
never compared count as not alike).}

\item{color}{the variable that colours the points: a vector with one
value per case, or the name of a predictor of the fit.  A factor or
character vector gets one colour per level, a number a colour ramp.}

\item{...}{further graphical parameters passed to \code{graphics::plot()}.}
}
\value{
The n x 2 matrix of coordinates, invisibly.
}
\description{
Places the cases in the plane by classical multidimensional scaling
(\code{stats::cmdscale()}) of the distances 1 - proximity, and colours each
point by a variable, so that groups of cases the forest treats alike
stand out.
}
\examples{
fit <- bris_forest(Species ~ ., data = iris, ntree = 100, threads = 1, seed = 1, proximity = TRUE)
plot_proximity(fit, iris$Species)
plot_proximity(fit, "Petal.Width")
}
