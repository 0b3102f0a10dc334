# Prediction against ranger: a 500-tree survival forest grown on n = 5000
# cases (p = 10, 50 distinct event times) predicts 50,000 new cases on 2
# threads.  Each fit and each prediction runs in its own child process
# (wall time and peak memory of the whole process); the fits are handed to
# the prediction children through saveRDS, whose file sizes are reported.
#   Rscript bench/predict.R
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

setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
%s
d <- make_data(%d, %d, %d)", generator, n, p, distinct)
new_setup <- function(who) sprintf("%s
new <- make_data(%d, %d, %d, seed = 2)
fit <- readRDS(%s)", setup, n_new, p, distinct, deparse(fit_file(who)))

# Sizes in MB: the whole fit in memory and saved, and the part of it that
# is the forest (what prediction reads) in memory and saved alone.
size_code <- function(forest) sprintf(
  "saveRDS(fit, %%s); forest <- %s; saveRDS(forest, ff <- tempfile())
   c(object.size(fit), file.size(%%s), object.size(forest), file.size(ff)) / 2^20", forest)

# brisvane twice: the default fit, whose prediction replays each tree on the
# training data (generic walk), and one grown with keep_terminal = TRUE,
# whose prediction walks straight to the kept terminal estimates (JIT walk).
ours_fit <- function(who, keep_terminal) measure_child(setup, sprintf(
  "fit <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, mtry = %d, threads = %d, seed = 1,
                      keep_terminal = %s)
   %s", ntree, mtry, threads, keep_terminal,
  sprintf(size_code("fit[c('forest', 'tree_seeds', 'leaf_count')]"), deparse(fit_file(who)), deparse(fit_file(who)))))
ours_predict <- function(who) measure_child(new_setup(who), sprintf(
  "pr <- predict(fit, new, threads = %d); concordance_error(new$time, new$status, pr$mortality)", threads), 3)

fits <- list(
  brisvane = ours_fit("brisvane", FALSE),
  `brisvane keep_terminal` = ours_fit("brisvane keep_terminal", TRUE),
  ranger = measure_child(setup, sprintf(
    "fit <- ranger(Surv(time, status) ~ ., data = d, num.trees = %d, mtry = %d, num.threads = %d, seed = 1,
                   splitrule = 'extratrees', num.random.splits = 10, min.node.size = 10)
     %s", ntree, mtry, threads,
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
                  "process that first reads the saved fit (reading not timed). Sizes in MB.\n\n"),
            n, p, distinct, ntree, mtry, threads, format(n_new, big.mark = ",")))
row <- function(who) data.frame(
  package = who, fit_s = fits[[who]]$sec, fit_peak_mb = fits[[who]]$peak_mb, predict_s = pred[[who]]$sec, predict_peak_mb = pred[[who]]$peak_mb,
  test_error = pred[[who]]$value, fit_mb = fits[[who]]$value[1], saved_fit_mb = fits[[who]]$value[2],
  forest_mb = fits[[who]]$value[3], saved_forest_mb = fits[[who]]$value[4])
md_table(do.call(rbind, lapply(names(fits), row)))
for (who in c("brisvane", "brisvane keep_terminal"))
  cat(sprintf("%s: prediction speed-up over ranger %.2f; saved fit %.2f, saved forest %.2f of ranger's.\n", who,
              pred$ranger$sec / pred[[who]]$sec, fits[[who]]$value[2] / fits$ranger$value[2],
              fits[[who]]$value[4] / fits$ranger$value[4]))
cat(sprintf("JIT walk (keep_terminal) over generic walk, prediction time: %.2f\n",
            pred[["brisvane keep_terminal"]]$sec / pred$brisvane$sec))
