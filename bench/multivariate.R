# Multivariate and unsupervised forests against peers, in one run:
#  - a multivariate forest on 5 numeric responses against 5 separate
#    brisvane regression forests and 5 separate ranger forests (time, peak
#    memory of the whole R process, out-of-bag MSE of each response);
#  - an unsupervised forest (n = 10,000, p = 20) against a regression
#    forest of the same size and against randomForest's unsupervised
#    proximity forest (on n = 2,000, where randomForest's n x n proximity
#    still fits), with the within / between cluster proximity ratio.
#   Rscript bench/multivariate.R          (all cases, shortest of three runs)
#   Rscript bench/multivariate.R single   (one run per figure)
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
single <- "single" %in% commandArgs(TRUE)
reps <- if (single) 1 else 3

# Twenty normal predictors; five responses sharing parts of one signal.
generator <- "
make_data <- function(n, p = 20, q = 5, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
  d <- data.frame(x)
  base <- 2 * x[, 1] + x[, 2]^2 - x[, 3] * x[, 4]
  for (k in seq_len(q)) d[[paste0('y', k)]] <- base * (k %% 2 + 0.5) + sin(2 * x[, 4 + k]) + rnorm(n)
  d
}
# Three clusters shifted in the first five predictors.
make_clusters <- function(n, p = 20, seed = 1) {
  set.seed(seed)
  g <- rep(1:3, length.out = n)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
  x[, 1:5] <- x[, 1:5] + 2.5 * (g - 2)
  list(x = data.frame(x), g = g)
}
ratio <- function(prox, g) {
  same <- outer(g, g, '=='); diag(same) <- NA
  mean(prox[which(same)]) / mean(prox[which(!same)])
}"

setup <- function(extra = "") sprintf("suppressPackageStartupMessages({library(brisvane); library(ranger)})\n%s\n%s",
                                      generator, extra)
responses <- paste0("y", 1:5)
predictors <- paste(paste0("x", 1:20), collapse = " + ")
n <- 5000L
ntree <- 200L
threads <- 2L

mv <- measure_child(setup(sprintf("d <- make_data(%d)", n)), sprintf(
  "f <- bris_forest(cbind(%s) ~ %s, data = d, ntree = %d, threads = %d, seed = 1)
   tail(f$error, 1)[1, ]", paste(responses, collapse = ", "), predictors, ntree, threads), reps)
sep <- measure_child(setup(sprintf("d <- make_data(%d)", n)), sprintf(
  "sapply(c(%s), function(r) {
     f <- bris_forest(reformulate(paste0('x', 1:20), r), data = d, ntree = %d, threads = %d, seed = 1,
                      mtry = 6)
     tail(f$error, 1) })", paste0("'", responses, "'", collapse = ", "), ntree, threads), reps)
peer <- measure_child(setup(sprintf("d <- make_data(%d)", n)), sprintf(
  "sapply(c(%s), function(r) {
     f <- ranger(reformulate(paste0('x', 1:20), r), data = d[c(paste0('x', 1:20), r)], num.trees = %d,
                 num.threads = %d, mtry = 6, min.node.size = 9, seed = 1)
     f$prediction.error })", paste0("'", responses, "'", collapse = ", "), ntree, threads), reps)

cat(sprintf("Five numeric responses, n = %d, p = 20, %d trees, %d threads, mtry 6 (p/3), node size 5 (ranger 9).\n\n",
            n, ntree, threads))
md_table(data.frame(
  fit = c("brisvane multivariate (one forest)", "brisvane regression x 5", "ranger regression x 5"),
  seconds = c(mv$sec, sep$sec, peer$sec), peak_MB = c(mv$peak_mb, sep$peak_mb, peer$peak_mb),
  `OOB MSE y1..y5` = c(paste(format(signif(mv$value, 3)), collapse = ", "),
                       paste(format(signif(sep$value, 3)), collapse = ", "),
                       paste(format(signif(peer$value, 3)), collapse = ", ")), check.names = FALSE))

un_n <- 10000L
un <- measure_child(setup(sprintf("cl <- make_clusters(%d)", un_n)), sprintf(
  "f <- bris_forest(~ ., data = cl$x, ntree = %d, threads = %d, seed = 1, nodesize = 5)
   mean(f$leaf_count)", ntree, threads), reps)
reg <- measure_child(setup(sprintf("cl <- make_clusters(%d); d <- cbind(cl$x, y = cl$g + rnorm(%d))", un_n, un_n)),
                     sprintf("f <- bris_forest(y ~ ., data = d, ntree = %d, threads = %d, seed = 1, mtry = 4)
                              mean(f$leaf_count)", ntree, threads), reps)
small <- 2000L
un_prox <- measure_child(setup(sprintf("cl <- make_clusters(%d)", small)), sprintf(
  "f <- bris_forest(~ ., data = cl$x, ntree = %d, threads = 1, seed = 1, proximity = TRUE)
   ratio(f$proximity, cl$g)", ntree), reps)
rf_prox <- measure_child(setup(sprintf("library(randomForest); cl <- make_clusters(%d)", small)), sprintf(
  "set.seed(1); f <- randomForest(cl$x, ntree = %d, proximity = TRUE)
   ratio(f$proximity, cl$g)", ntree), reps)

cat(sprintf("Unsupervised forest against a regression forest of the same size (n = %d, p = 20, %d trees, %d threads, mtry 4):\n\n",
            un_n, ntree, threads))
md_table(data.frame(fit = c("brisvane unsupervised (ytry 5)", "brisvane regression"),
                    seconds = c(un$sec, reg$sec), peak_MB = c(un$peak_mb, reg$peak_mb),
                    leaves_per_tree = c(un$value, reg$value)))
cat(sprintf("Proximity of three shifted clusters (n = %d, p = 20, %d trees, 1 thread): mean within-cluster over mean between-cluster proximity.\n\n",
            small, ntree))
md_table(data.frame(fit = c("brisvane unsupervised", "randomForest unsupervised"),
                    seconds = c(un_prox$sec, rf_prox$sec), peak_MB = c(un_prox$peak_mb, rf_prox$peak_mb),
                    within_over_between = c(un_prox$value, rf_prox$value)))
