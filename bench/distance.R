# All-pairs Euclidean distance against R's dist() on the same matrix.
#   Rscript bench/distance.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

setup <- "set.seed(1); n <- 4000; p <- 20; x <- matrix(rnorm(n * p), n, p)"
rows <- list()
for (threads in c(1L, 2L)) {
  ours <- measure_child(paste("suppressPackageStartupMessages(library(brisvane));", setup),
    sprintf("sum(.Call(brisvane:::bv_tarnixDistance, 1L, n, p, x, 0L, NULL, NULL, %dL, 0L)$distance)", threads))
  rows[[length(rows) + 1]] <- data.frame(case = sprintf("brisvane, %d thread%s", threads, if (threads > 1) "s" else ""),
                                         seconds = ours$sec, peak_mb = ours$peak_mb, checksum = ours$value)
}
peer <- measure_child(setup, "sum(dist(x))")
rows[[length(rows) + 1]] <- data.frame(case = "stats::dist", seconds = peer$sec, peak_mb = peer$peak_mb,
                                       checksum = peer$value)
tab <- do.call(rbind, rows)
tab$dist_over_ours <- peer$sec / tab$seconds
cat("n = 4000, p = 20, all 7,998,000 pairs.\n\n")
md_table(tab)
