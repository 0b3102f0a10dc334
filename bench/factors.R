# Regression and classification on data with factor predictors, against
# ranger (its defaults, and respect.unordered.factors = "partition") and
# randomForest, each fit in a child process of its own: CPU seconds of the
# fit (user + system of the process, so both threads count), peak memory of
# the process, mean leaves per tree and out-of-bag error side by side.
#   Rscript bench/factors.R
#   BENCH_FACTORS_QUICK=1 Rscript bench/factors.R   (n = 1e3 and the real sets only)
#   BENCH_FACTORS_SETS=Sonar,mtcars Rscript bench/factors.R ("factors" names the generated data)
#   BENCH_FACTORS_LIB=/path Rscript bench/factors.R (brisvane from that library)
# CPU time rather than wall time: the machine these run on is shared, and
# wall time follows its load.
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

quick <- nzchar(Sys.getenv("BENCH_FACTORS_QUICK"))
lib <- Sys.getenv("BENCH_FACTORS_LIB")

# The child's data: p = 20, four factors of 3, 6, 9 and 12 levels whose
# levels carry effects of their own, and 16 normal predictors of which two
# matter.  Classes cut a noisy latent score: two at its median, five at its
# quintiles.
data_code <- "
factor_data <- function(n, kind, seed = 1) {
  set.seed(seed)
  levels <- c(3, 6, 9, 12)
  f <- lapply(levels, function(k) factor(sample(letters[1:k], n, TRUE), levels = letters[1:k]))
  names(f) <- paste0('f', seq_along(levels))
  x <- matrix(rnorm(n * 16), n, 16, dimnames = list(NULL, paste0('x', 1:16)))
  effect <- lapply(levels, function(k) rnorm(k))
  lp <- x[, 1] - 0.6 * x[, 2] + 0.5 * x[, 1] * x[, 2]
  for (j in seq_along(levels)) lp <- lp + 0.8 * effect[[j]][as.integer(f[[j]])]
  d <- data.frame(f, x)
  latent <- lp + rnorm(n)
  d$y <- switch(kind, regression = latent,
                binary = factor(ifelse(latent > median(latent), 'yes', 'no')),
                multi5 = cut(latent, quantile(latent, 0:5 / 5), include.lowest = TRUE, labels = paste0('c', 1:5)))
  d
}
real_data <- function(name) {
  got <- function(what) { e <- new.env(); data(list = what, package = 'mlbench', envir = e); e[[what]] }
  switch(name,
    Sonar = got('Sonar'),
    Pima = got('PimaIndiansDiabetes'),
    Vehicle = got('Vehicle'),
    BostonHousing2 = { d <- got('BostonHousing2'); d$medv <- NULL; d$tract <- NULL; d$town <- NULL; d },
    mtcars = mtcars)
}
response_of <- c(Sonar = 'Class', Pima = 'diabetes', Vehicle = 'Class', BostonHousing2 = 'cmedv', mtcars = 'mpg')
"

# One fit in a child: CPU seconds of the fit alone, mean leaves, OOB error
# (mean squared error, or misclassification).
fit_code <- function(method, threads, ntree, y) {
  sprintf("
  cpu0 <- sum(proc.time()[c('user.self', 'sys.self')])
  fit <- %s
  cpu <- sum(proc.time()[c('user.self', 'sys.self')]) - cpu0
  c(cpu = cpu, %s)", switch(method,
    brisvane = sprintf("bris_forest(%s ~ ., data = d, ntree = %d, threads = %d, seed = 1, trace = FALSE)", y, ntree, threads),
    ranger = sprintf("ranger::ranger(%s ~ ., data = d, num.trees = %d, num.threads = %d, seed = 1)", y, ntree, threads),
    ranger_partition = sprintf("ranger::ranger(%s ~ ., data = d, num.trees = %d, num.threads = %d, seed = 1,
                                respect.unordered.factors = 'partition')", y, ntree, threads),
    randomForest = sprintf("randomForest::randomForest(%s ~ ., data = d, ntree = %d)", y, ntree)),
  switch(method,
    brisvane = "leaves = mean(fit$leaf_count), err = { e <- as.matrix(fit$error); unname(e[nrow(e), 1]) }",
    ranger = , ranger_partition = "leaves = mean(vapply(fit$forest$child.nodeIDs, function(t) sum(t[[1]] == 0), 0)), err = fit$prediction.error",
    randomForest = "leaves = mean(randomForest::treesize(fit)), err = unname(if (fit$type == 'regression') fit$mse[fit$ntree] else fit$err.rate[fit$ntree, 1])"))
}

setup_code <- function(data_expr) {
  c(if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages({library(brisvane); library(ranger); library(randomForest); library(mlbench)})",
    data_code, sprintf("d <- %s", data_expr))
}

run_case <- function(label, data_expr, y, n, ntree, threads_set, rf_ok) {
  rows <- list()
  for (threads in threads_set) {
    methods <- c("brisvane", "ranger", "ranger_partition", if (rf_ok && threads == 1) "randomForest")
    got <- lapply(methods, function(m) measure_child(setup_code(data_expr), fit_code(m, threads, ntree, y)))
    names(got) <- methods
    cpu <- vapply(got, function(g) g$value[["cpu"]], 0)
    for (m in methods)
      rows[[length(rows) + 1]] <- data.frame(
        data = label, n = n, trees = ntree, threads = threads, method = m,
        cpu_s = cpu[[m]], ours_faster = cpu[[m]] / cpu[["brisvane"]], peak_mb = got[[m]]$peak_mb,
        leaves = got[[m]]$value[["leaves"]], oob_err = got[[m]]$value[["err"]])
  }
  do.call(rbind, rows)
}

cat("Factor data: p = 20 with factors of 3, 6, 9 and 12 levels; 500 trees at n = 1e3, 100 at n = 1e4.",
    "Real sets: 500 trees; BostonHousing2 without `town` (92 levels, more than ranger's partition and randomForest take).",
    "Every method at its defaults (brisvane: all split points, nodesize 2 regression / 1 classification).",
    "cpu_s: CPU seconds of the fit (both threads count); ours_faster: the method's CPU time over brisvane's;",
    "oob_err: mean squared error or misclassification. The machine was shared with other jobs while this ran.\n",
    sep = "\n")
# Each data set's table as soon as it is measured: a long run stopped
# early keeps what it has.
sets <- strsplit(Sys.getenv("BENCH_FACTORS_SETS", "factors,Sonar,Pima,Vehicle,BostonHousing2,mtcars"), ",")[[1]]
for (kind in if ("factors" %in% sets) c("regression", "binary", "multi5"))
  for (n in if (quick) 1e3 else c(1e3, 1e4)) {
    ntree <- if (n <= 1e3) 500 else 100
    md_table(run_case(paste("factors", kind), sprintf("factor_data(%d, '%s')", n, kind), "y", n, ntree,
                      c(1, 2), rf_ok = TRUE))
  }
for (name in intersect(c("Sonar", "Pima", "Vehicle", "BostonHousing2", "mtcars"), sets)) {
  expr <- sprintf("real_data('%s')", name)
  y <- c(Sonar = "Class", Pima = "diabetes", Vehicle = "Class", BostonHousing2 = "cmedv", mtcars = "mpg")[[name]]
  n <- c(Sonar = 208, Pima = 768, Vehicle = 846, BostonHousing2 = 506, mtcars = 32)[[name]]
  md_table(run_case(name, expr, y, n, 500, c(1, 2), rf_ok = TRUE))
}
