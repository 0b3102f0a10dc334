# Imputation against randomForest::rfImpute and against growing on complete
# data: n = 10,000 cases, p = 20 predictors (15 numeric, 5 factors) driven
# by a few shared latent variables, a numeric response, and 20% of the
# predictor entries removed at random.  Each run is a child process (wall
# time, peak memory of the whole process); accuracy is the normalised RMSE
# of the imputed numeric entries and the proportion of imputed factor
# entries falsely classified.  100 trees, one pass each, 2 threads for
# brisvane (rfImpute has one).
#   Rscript bench/impute.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

n <- 10000
ntree <- 100
generator <- "make_data <- function(n, seed = 1) {
  set.seed(seed)
  z <- matrix(rnorm(n * 3), n)
  num <- sapply(1:15, function(j) z %*% rnorm(3) + rnorm(n, sd = 0.5))
  fac <- sapply(1:5, function(j) cut(z %*% rnorm(3) + rnorm(n, sd = 0.5), c(-Inf, -0.5, 0.5, Inf),
                                     labels = c('lo', 'mid', 'hi')))
  x <- data.frame(num, lapply(as.data.frame(fac, stringsAsFactors = FALSE), factor, levels = c('lo', 'mid', 'hi')))
  names(x) <- c(paste0('n', 1:15), paste0('f', 1:5))
  y <- drop(z %*% c(1, -1, 0.5)) + rnorm(n, sd = 0.3)
  holes <- x
  miss <- matrix(runif(n * 20) < 0.2, n)
  for (j in 1:20) holes[[j]][miss[, j]] <- NA
  list(x = x, holes = holes, y = y, miss = miss)
}
score <- function(d, imp) {
  num <- sqrt(mean(unlist(lapply(1:15, function(j) { m <- d$miss[, j]; ((imp[[j]][m] - d$x[[j]][m]) / sd(d$x[[j]]))^2 }))))
  pfc <- mean(unlist(lapply(16:20, function(j) { m <- d$miss[, j]; as.character(imp[[j]][m]) != as.character(d$x[[j]][m]) })))
  c(nrmse = num, pfc = pfc)
}"
setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(randomForest)})
%s
d <- make_data(%d)", generator, n)

# BENCH_IMPUTE_PEER=0 leaves out rfImpute (some 20 minutes here).
peer <- Sys.getenv("BENCH_IMPUTE_PEER", "1") != "0"
quick <- nzchar(Sys.getenv("BENCH_QUICK"))
cases <- list(
  list(who = "brisvane bris_impute(y ~ .), 1 pass", code = sprintf(
    "score(d, bris_impute(cbind(d$holes, y = d$y), y ~ ., ntree = %d, seed = 1, threads = 2, trace = FALSE))", ntree)),
  list(who = "brisvane bris_impute(), random splits, 1 pass", code = sprintf(
    "score(d, bris_impute(d$holes, ntree = %d, seed = 1, threads = 2, trace = FALSE))", ntree)),
  list(who = "randomForest rfImpute, 1 iteration", code = sprintf(
    "set.seed(1); capture.output(r <- rfImpute(d$holes, d$y, iter = 1, ntree = %d)); score(d, r[, -1])", ntree)),
  list(who = "brisvane bris_forest, complete data", code = sprintf(
    "bris_forest(y ~ ., data = cbind(d$x, y = d$y), ntree = %d, seed = 1, threads = 2, keep_forest = FALSE); c(nrmse = NA, pfc = NA)", ntree)),
  # Growing with 5 of the 15 numeric columns incomplete: the 10 complete
  # ones keep the ranked split search.
  list(who = "brisvane bris_forest, 5 of 20 columns incomplete", code = sprintf(
    "h <- d$x; for (j in 1:5) h[[j]][d$miss[, j]] <- NA
     bris_forest(y ~ ., data = cbind(h, y = d$y), ntree = %d, seed = 1, threads = 2, keep_forest = FALSE); c(nrmse = NA, pfc = NA)", ntree))
)
if (!peer) cases[[3]] <- NULL
# Each row goes to stderr as soon as it is measured, for runs cut short.
rows <- lapply(cases, function(k) {
  # A few seconds per brisvane fit: the shortest of three runs (rfImpute,
  # some twenty minutes, runs once).
  r <- measure_child(setup, k$code, reps = if (quick || grepl("rfImpute", k$who)) 1 else 3)
  row <- data.frame(run = k$who, seconds = r$sec, peak_mb = r$peak_mb, nrmse = r$value[["nrmse"]],
                    pfc = r$value[["pfc"]])
  message(paste(format(row), collapse = "  "))
  row
})
res <- do.call(rbind, rows)
md_table(res)
at <- function(who) res$seconds[match(who, res$run)]
complete <- at("brisvane bris_forest, complete data")
if (peer)
  cat(sprintf("\nbris_impute (y ~ .) vs rfImpute: %.2fx the time.", at(cases[[1]]$who) / at("randomForest rfImpute, 1 iteration")))
cat(sprintf("\nOne pass vs a complete-data forest: %.2fx; a forest with 5 of 20 columns incomplete vs complete: %.2fx.\n",
            at(cases[[1]]$who) / complete, at("brisvane bris_forest, 5 of 20 columns incomplete") / complete))
# Per tree, only the columns with missing values are copied (8 bytes a case
# each); the others are read in place.  On the first pass a tree also keeps
# the ranks of its numeric copies (4 bytes a case each), which let the split
# search use the ranked candidates on them.
cat(sprintf("Private columns per growing tree: %d of %d, %.1f MB (all columns would be %.1f MB), and ranks of the %d numeric ones, %.1f MB.\n",
            20L, 20L + 1L, 20 * n * 8 / 2^20, 21 * n * 8 / 2^20, 15L, 15 * n * 4 / 2^20))

# With a formula or without: Boston housing data (MASS), a tenth of every
# column removed at random (the response's too), normalised RMSE of the
# imputed entries over all columns (each column's error over its standard
# deviation), mean over three patterns of holes; 100 trees, each form in a
# child process of its own.
boston_setup <- "suppressPackageStartupMessages(library(brisvane))
d <- MASS::Boston
holes <- lapply(1:3, function(r) { set.seed(r); matrix(runif(nrow(d) * ncol(d)) < 0.1, nrow(d)) })
nrmse <- function(imp, miss) sqrt(mean(unlist(lapply(seq_along(d), function(j) {
  m <- miss[, j]; ((imp[[j]][m] - d[[j]][m]) / sd(d[[j]]))^2 }))))
run <- function(...) mean(vapply(1:3, function(r) { h <- d; miss <- holes[[r]]
  for (j in seq_along(d)) h[[j]][miss[, j]] <- NA
  nrmse(bris_impute(h, ntree = 100, seed = r, threads = 2, progress = FALSE, ...), miss) }, 0))"
forms <- list(
  "medv ~ ., 1 pass" = "run(formula = medv ~ .)",
  "medv ~ ., 1 pass, nodesize = 5 (the former default with a formula)" = "run(formula = medv ~ ., nodesize = 5)",
  "no formula, 1 pass" = "run()",
  "medv ~ ., 3 passes" = "run(formula = medv ~ ., passes = 3)",
  "no formula, 3 passes" = "run(passes = 3)")
boston <- do.call(rbind, lapply(names(forms), function(who) {
  r <- measure_child(boston_setup, forms[[who]])
  data.frame(run = who, seconds = r$sec, nrmse = r$value)
}))
cat("\nBoston, a tenth of every column missing at random: bris_impute with and without a formula",
    "(normalised RMSE over all columns, mean of three patterns of holes; seconds for the three).\n\n")
md_table(boston)
