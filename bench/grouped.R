# Repeated measures: every subject's row appears three times (a subject
# measured three times with the same values).  The case-wise bootstrap
# puts some copy of nearly every subject in most trees, so a case's
# "out-of-bag" estimate comes from trees that saw its copies and the
# out-of-bag error flatters the forest; drawing subjects whole
# (cluster_id) gives out-of-bag estimates from trees that never saw the
# subject.  The oracle is the error on held-out subjects (half of them,
# never in the training data).  ranger's out-of-bag error on the same
# rows is the peer.  Each fit is a child process (wall time, peak memory).
#   Rscript bench/grouped.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

ntree <- 300
setup <- "suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
split_subjects <- function(d, seed = 1) {
  set.seed(seed)
  test <- sample(nrow(d), nrow(d) %/% 2)
  train <- d[-test, ]
  list(train = train[rep(seq_len(nrow(train)), each = 3), ], id = rep(seq_len(nrow(train)), each = 3),
       test = d[test, ])
}
friedman <- function() {
  set.seed(7)
  sim <- mlbench::mlbench.friedman1(2000, sd = 1)
  data.frame(y = sim$y, sim$x)
}
pbc_data <- function() {
  d <- na.omit(pbc[c('time', 'status', 'age', 'sex', 'bili', 'chol', 'albumin', 'copper', 'alk.phos', 'ast',
                    'trig', 'platelet', 'protime', 'edema', 'stage')])
  d$status <- as.integer(d$status == 2)
  d
}"
cases <- list(
  list(data = "regression: Friedman 1, 1000 training subjects x 3 rows, noise sd 1", kind = "regression",
       load = "s <- split_subjects(friedman())"),
  list(data = "survival: PBC, 138 training subjects x 3 rows", kind = "survival",
       load = "s <- split_subjects(pbc_data())"))
fits <- list(
  list(who = "brisvane, case-wise bootstrap", code = "f <- bris_forest(FORMULA, data = s$train, ntree = NTREE, seed = 1, threads = 2, trace = FALSE)"),
  list(who = "brisvane, cluster_id (subjects drawn whole)", code = "f <- bris_forest(FORMULA, data = s$train, ntree = NTREE, seed = 1, threads = 2, trace = FALSE, cluster_id = s$id)"),
  list(who = "ranger, case-wise bootstrap", code = "f <- ranger(FORMULA, data = s$train, num.trees = NTREE, seed = 1, num.threads = 2)"))
score <- list(
  regression = c(brisvane = "c(oob = tail(f$error, 1), held_out = mean((predict(f, s$test)$predicted - s$test$y)^2))",
                 ranger = "c(oob = f$prediction.error, held_out = mean((predict(f, s$test)$predictions - s$test$y)^2))"),
  survival = c(brisvane = "c(oob = tail(f$error, 1), held_out = predict(f, s$test)$error)",
               ranger = "c(oob = f$prediction.error, held_out = concordance_error(s$test$time, s$test$status, rowSums(predict(f, s$test)$chf)))"))
formula <- c(regression = "y ~ .", survival = "Surv(time, status) ~ .")
rows <- list()
for (k in cases) for (fit in fits) {
  peer <- if (grepl("ranger", fit$who)) "ranger" else "brisvane"
  code <- gsub("NTREE", ntree, gsub("FORMULA", formula[[k$kind]], fit$code))
  r <- measure_child(paste(setup, k$load, sep = "\n"), paste(code, score[[k$kind]][[peer]], sep = "\n"))
  row <- data.frame(data = k$data, fit = fit$who, oob_error = r$value[["oob"]],
                    held_out_error = r$value[["held_out"]], oob_over_held_out = r$value[["oob"]] / r$value[["held_out"]],
                    seconds = r$sec, peak_mb = r$peak_mb, check.names = FALSE)
  message(paste(format(row), collapse = " | "))
  rows[[length(rows) + 1]] <- row
}
cat(sprintf("%d trees, 2 threads.  Error: mean squared error (regression), Harrell's concordance error of the cumulative hazard summed over time (survival; brisvane's mortality).  Held-out: the other half of the subjects, one row each.\n\n", ntree))
md_table(do.call(rbind, rows))
cat("An honest out-of-bag error is close to the held-out error (ratio near 1); the case-wise bootstrap's is far below it, because the copies of a case in the tree's sample stand in for the case.\n")
