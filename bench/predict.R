# Prediction against ranger: a 500-tree survival forest grown on n = 5000
# cases (p = 10, 50 distinct event times) predicts 50,000 new cases on 2
# threads.  Each fit and each prediction runs in its own child process
# (wall time and peak memory of the whole process); the fits are handed to
# the prediction children through saveRDS, whose file sizes are reported.
# The same comparison follows for a regression forest (numeric response,
# n = 5000, p = 10, 50,000 new cases).  Survival fits replay their trees
# on the training data by default and walk straight to kept terminal
# estimates with keep_terminal = TRUE; regression fits walk by default and
# replay with keep_terminal = FALSE: both ways are timed for both.
#   Rscript bench/predict.R
#   BENCH_PREDICT_PART=regression Rscript bench/predict.R   # one part only
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

n <- 5000
n_new <- 50000
p <- 10
distinct <- 50
ntree <- 500
threads <- 2
mtry <- 3
dir <- tempfile("bench-predict")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
fit_file <- function(who) file.path(dir, paste0(who, ".rds"))
parts <- strsplit(Sys.getenv("BENCH_PREDICT_PART", "survival,regression"), ",")[[1]]

# Sizes in MB: the whole fit in memory and saved, and the part of it that
# is the forest (what prediction reads) in memory and saved alone.
size_code <- function(forest) sprintf(
  "saveRDS(fit, %%s); forest <- %s; saveRDS(forest, ff <- tempfile())
   c(object.size(fit), file.size(%%s), object.size(forest), file.size(ff)) / 2^20", forest)

if ("survival" %in% parts) {
  setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
  %s
  d <- make_data(%d, %d, %d)", generator, n, p, distinct)
  new_setup <- function(who) sprintf("%s
  new <- make_data(%d, %d, %d, seed = 2)
  fit <- readRDS(%s)", setup, n_new, p, distinct, deparse(fit_file(who)))

  # brisvane twice: the default fit, whose prediction replays each tree on the
  # training data (generic walk), and one grown with keep_terminal = TRUE,
  # whose prediction walks straight to the kept terminal estimates (JIT walk).
  ours_fit <- function(who, keep_terminal) measure_child(setup, sprintf(
    "fit <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, mtry = %d, threads = %d, seed = 1,
                        keep_terminal = %s)
     c({%s}, mean(fit$leaf_count))", ntree, mtry, threads, keep_terminal,
    sprintf(size_code("fit[c('forest', 'tree_seeds', 'leaf_count')]"), deparse(fit_file(who)), deparse(fit_file(who)))))
  ours_predict <- function(who) measure_child(new_setup(who), sprintf(
    "pr <- predict(fit, new, threads = %d); concordance_error(new$time, new$status, pr$mortality)", threads), 3)

  fits <- list(
    brisvane = ours_fit("brisvane", FALSE),
    `brisvane keep_terminal` = ours_fit("brisvane keep_terminal", TRUE),
    ranger = measure_child(setup, sprintf(
      "fit <- ranger(Surv(time, status) ~ ., data = d, num.trees = %d, mtry = %d, num.threads = %d, seed = 1,
                     splitrule = 'extratrees', num.random.splits = 10, min.node.size = 10)
       c({%s}, mean(vapply(fit$forest$child.nodeIDs, function(t) sum(t[[1]] == 0), 0)))", ntree, mtry, threads,
      sprintf(size_code("fit$forest"), deparse(fit_file("ranger")), deparse(fit_file("ranger")))))
  )

  # Each side returns the concordance error of its predicted risk on the new
  # cases (the same measure for both), as a check that both predict well.
  pred <- list(
    brisvane = ours_predict("brisvane"),
    `brisvane keep_terminal` = ours_predict("brisvane keep_terminal"),
    ranger = measure_child(new_setup("ranger"), sprintf(
      "pr <- predict(fit, new, num.threads = %d); concordance_error(new$time, new$status, rowSums(pr$chf))",
      threads), 3)
  )

  cat(sprintf(paste("Survival forest, n = %d, p = %d, %d distinct event times, %d trees, mtry %d, %d threads;",
                    "%s new cases predicted. brisvane nodesize 15, nsplit 10; ranger min.node.size 10,",
                    "extratrees with 10 random splits. Times: shortest of three prediction runs, each in a fresh",
                    "process that first reads the saved fit (reading not timed). Sizes in MB; leaves: mean per tree.\n\n"),
              n, p, distinct, ntree, mtry, threads, format(n_new, big.mark = ",")))
  row <- function(who) data.frame(
    package = who, fit_s = fits[[who]]$sec, fit_peak_mb = fits[[who]]$peak_mb, predict_s = pred[[who]]$sec, predict_peak_mb = pred[[who]]$peak_mb,
    test_error = pred[[who]]$value, leaves = fits[[who]]$value[5], fit_mb = fits[[who]]$value[1], saved_fit_mb = fits[[who]]$value[2],
    forest_mb = fits[[who]]$value[3], saved_forest_mb = fits[[who]]$value[4])
  md_table(do.call(rbind, lapply(names(fits), row)))
  for (who in c("brisvane", "brisvane keep_terminal"))
    cat(sprintf("%s: prediction speed-up over ranger %.2f; predict peak memory %.2f, saved fit %.2f, saved forest %.2f of ranger's.\n",
                who, pred$ranger$sec / pred[[who]]$sec, pred[[who]]$peak_mb / pred$ranger$peak_mb,
                fits[[who]]$value[2] / fits$ranger$value[2], fits[[who]]$value[4] / fits$ranger$value[4]))
  cat(sprintf("JIT walk (keep_terminal) over generic walk, prediction time: %.2f\n",
              pred[["brisvane keep_terminal"]]$sec / pred$brisvane$sec))
}

# Regression: a numeric response with a linear signal in two predictors, a
# curved one in a third and an interaction of two more, plus unit-variance
# noise (so a test MSE near 1 is the floor).  Both sides grow their default
# regression trees: every split point, brisvane nodesize 5 against ranger's
# variance rule with min.node.size 5.
if ("regression" %in% parts) {
  reg_setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(ranger)})
make_reg <- function(n, p, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
  y <- 2 * x[, 1] - 1.5 * x[, 2] + sin(2 * x[, 3]) + x[, 4] * x[, 5] + rnorm(n)
  data.frame(y = y, x)
}
d <- make_reg(%d, %d)", n, p)
  reg_file <- function(who) fit_file(paste("regression", who))
  reg_new_setup <- function(who) sprintf("%s
new <- make_reg(%d, %d, seed = 2)
fit <- readRDS(%s)", reg_setup, n_new, p, deparse(reg_file(who)))
  # The fit children return the four sizes and the mean leaves per tree.
  sized <- function(fit_code, forest, leaves, who) sprintf("%s
sizes <- {%s}
c(sizes, %s)", fit_code, sprintf(size_code(forest), deparse(reg_file(who)), deparse(reg_file(who))), leaves)
  ours_reg_fit <- function(who, keep_terminal) measure_child(reg_setup, sized(sprintf(
    "fit <- bris_forest(y ~ ., data = d, ntree = %d, mtry = %d, threads = %d, seed = 1, keep_terminal = %s)",
    ntree, mtry, threads, deparse(keep_terminal)),
    "fit[c('forest', 'tree_seeds', 'leaf_count')]", "mean(fit$leaf_count)", who))
  ours_reg_predict <- function(who) measure_child(reg_new_setup(who), sprintf(
    "pr <- predict(fit, new, threads = %d); mean((new$y - pr$predicted)^2)", threads), 3)

  reg_fits <- list(
    brisvane = ours_reg_fit("brisvane", NULL),
    `brisvane keep_terminal = FALSE` = ours_reg_fit("brisvane keep_terminal = FALSE", FALSE),
    ranger = measure_child(reg_setup, sized(sprintf(
      "fit <- ranger(y ~ ., data = d, num.trees = %d, mtry = %d, num.threads = %d, seed = 1, min.node.size = 5)",
      ntree, mtry, threads),
      "fit$forest", "mean(vapply(fit$forest$child.nodeIDs, function(t) sum(t[[1]] == 0), 0))", "ranger"))
  )
  # Test MSE on the new cases, the same measure for both.
  reg_pred <- list(
    brisvane = ours_reg_predict("brisvane"),
    `brisvane keep_terminal = FALSE` = ours_reg_predict("brisvane keep_terminal = FALSE"),
    ranger = measure_child(reg_new_setup("ranger"), sprintf(
      "pr <- predict(fit, new, num.threads = %d); mean((new$y - pr$predictions)^2)", threads), 3)
  )

  cat(sprintf(paste("\nRegression forest, n = %d, p = %d, %d trees, mtry %d, %d threads; %s new cases predicted.",
                    "Every split point on both sides; brisvane nodesize 5, ranger min.node.size 5. test_mse: noise",
                    "variance 1. Times: shortest of three prediction runs, each in a fresh process that first reads",
                    "the saved fit (reading not timed). Sizes in MB; leaves: mean per tree.\n\n"),
              n, p, ntree, mtry, threads, format(n_new, big.mark = ",")))
  reg_row <- function(who) data.frame(
    package = who, fit_s = reg_fits[[who]]$sec, fit_peak_mb = reg_fits[[who]]$peak_mb,
    predict_s = reg_pred[[who]]$sec, predict_peak_mb = reg_pred[[who]]$peak_mb, test_mse = reg_pred[[who]]$value,
    leaves = reg_fits[[who]]$value[5], fit_mb = reg_fits[[who]]$value[1], saved_fit_mb = reg_fits[[who]]$value[2],
    forest_mb = reg_fits[[who]]$value[3], saved_forest_mb = reg_fits[[who]]$value[4])
  md_table(do.call(rbind, lapply(names(reg_fits), reg_row)))
  for (who in c("brisvane", "brisvane keep_terminal = FALSE"))
    cat(sprintf("%s: prediction speed-up over ranger %.2f; predict peak memory %.2f, saved fit %.2f, saved forest %.2f of ranger's.\n",
                who, reg_pred$ranger$sec / reg_pred[[who]]$sec, reg_pred[[who]]$peak_mb / reg_pred$ranger$peak_mb,
                reg_fits[[who]]$value[2] / reg_fits$ranger$value[2], reg_fits[[who]]$value[4] / reg_fits$ranger$value[4]))
  cat(sprintf("JIT walk (default) over generic walk (keep_terminal = FALSE), prediction time: %.2f\n",
              reg_pred$brisvane$sec / reg_pred[["brisvane keep_terminal = FALSE"]]$sec))
}
