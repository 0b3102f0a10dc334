# Accuracy of the default forests against the usual forests of each kind at
# their defaults, on real data: ranger and randomForest for regression and
# classification, ranger's survival forest for survival.  Each method's
# fits on one data set run in a child process of their own.
#   Rscript bench/accuracy.R
#   BENCH_ACCURACY_SETS=mtcars,pbc Rscript bench/accuracy.R   (those data sets only)
# Held-out error: five random splits of each data set (seeds 1 to 5), two
# thirds to grow the forest on and one third to test it, the same splits
# for every method; figures are means over the five.  The out-of-bag error
# is that of the forest grown on the two thirds.  Errors are computed here
# from the predictions each child returns, the same way for every method:
# mean squared error, misclassification, and for survival Harrell's
# concordance error (survival::concordance on the predicted cumulative
# hazard summed over time; cases with tied times count as survival counts
# them) and the integrated Brier score (riskRegression::Score, Kaplan-Meier
# censoring weights) up to the 75th percentile of the test set's times.
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
suppressPackageStartupMessages({library(survival); library(riskRegression)})

ntree <- 500
splits <- 5

# Builds every data set in the child; incomplete cases are left out since
# neither peer grows on missing values.
data_code <- "
suppressPackageStartupMessages({library(survival); library(mlbench)})
acc_data <- function(name) {
  got <- function(what) { e <- new.env(); data(list = what, package = 'mlbench', envir = e); e[[what]] }
  switch(name,
    mtcars = list(kind = 'regression', d = mtcars, y = 'mpg'),
    Boston = list(kind = 'regression', d = MASS::Boston, y = 'medv'),
    BostonHousing2 = { d <- got('BostonHousing2'); d$medv <- NULL; d$town <- NULL; d$tract <- NULL
      list(kind = 'regression', d = d, y = 'cmedv') },
    Ozone = { d <- na.omit(got('Ozone')); d$V2 <- NULL; list(kind = 'regression', d = d, y = 'V4') },
    iris = list(kind = 'classification', d = iris, y = 'Species'),
    Sonar = list(kind = 'classification', d = got('Sonar'), y = 'Class'),
    PimaIndiansDiabetes = list(kind = 'classification', d = got('PimaIndiansDiabetes'), y = 'diabetes'),
    Glass = { d <- got('Glass'); d$Type <- droplevels(d$Type); list(kind = 'classification', d = d, y = 'Type') },
    Vehicle = list(kind = 'classification', d = got('Vehicle'), y = 'Class'),
    pbc = { d <- survival::pbc; d$status <- as.integer(d$status == 2); d$id <- NULL
      list(kind = 'survival', d = na.omit(d)) },
    lung = { d <- survival::lung; d$status <- d$status - 1L; list(kind = 'survival', d = na.omit(d)) },
    colon = { d <- survival::colon; d <- d[d$etype == 2, ]; d$id <- NULL; d$study <- NULL; d$etype <- NULL
      list(kind = 'survival', d = na.omit(d)) },
    veteran = list(kind = 'survival', d = survival::veteran),
    flchain = { d <- survival::flchain; d$chapter <- NULL; d <- na.omit(d)
      set.seed(7); d <- d[sample(nrow(d), 2000), ]
      names(d)[names(d) == 'futime'] <- 'time'; names(d)[names(d) == 'death'] <- 'status'
      d$time <- pmax(d$time, 1); list(kind = 'survival', d = d) })
}
split_of <- function(n, s) { set.seed(s); sample(n, round(2 * n / 3)) }
# A survival curve given at `grid` read at `times` (a step function).
at_times <- function(surv, grid, times) {
  k <- findInterval(times, grid)
  cbind(1, surv)[, k + 1, drop = FALSE]
}
"

# Each method's child: for each split, the out-of-bag and test predictions
# (survival: cumulative hazard sums, and test survival at `times`).
fit_code <- function(method, name) sprintf("
a <- acc_data(%s); d <- a$d
lapply(seq_len(%d), function(s) {
  tr <- split_of(nrow(d), s); train <- d[tr, ]; test <- d[-tr, ]
  fo <- if (a$kind == 'survival') Surv(time, status) ~ . else stats::reformulate('.', a$y)
  times <- if (a$kind == 'survival') unique(quantile(test$time, seq(0.05, 0.75, length.out = 15), names = FALSE))
  %s
})", deparse(name), splits, switch(method,
  brisvane = sprintf("f <- bris_forest(fo, data = train, ntree = %d, seed = s)
    p <- predict(f, test)
    if (a$kind == 'survival') list(oob = f$mortality, test = p$mortality, times = times,
                                   surv = at_times(p$survival, f$time_grid, times))
    else list(oob = f$predicted, test = p$predicted)", ntree),
  brisvane_previous = sprintf("f <- bris_forest(fo, data = train, ntree = %d, seed = s, nodesize = 5)
    list(oob = f$predicted, test = predict(f, test)$predicted)", ntree),
  ranger = sprintf("f <- ranger::ranger(fo, data = train, num.trees = %d, seed = s)
    p <- predict(f, test)
    if (a$kind == 'survival') list(oob = rowSums(f$chf), test = rowSums(p$chf), times = times,
                                   surv = at_times(p$survival, f$unique.death.times, times))
    else list(oob = f$predictions, test = p$predictions)", ntree),
  randomForest = sprintf("set.seed(s); f <- randomForest::randomForest(fo, data = train, ntree = %d)
    list(oob = f$predicted, test = predict(f, test))", ntree)))

scores <- function(a, fits) {
  per_split <- lapply(seq_along(fits), function(s) {
    tr <- split_of(nrow(a$d), s); train <- a$d[tr, ]; test <- a$d[-tr, ]
    r <- fits[[s]]
    if (a$kind == "survival") {
      cerr <- function(dd, risk) 1 - survival::concordance(Surv(dd$time, dd$status) ~ risk, reverse = TRUE)$concordance
      sc <- riskRegression::Score(list(forest = 1 - r$surv), formula = Surv(time, status) ~ 1, data = test,
                                  times = r$times, metrics = "brier", summary = "ibs", se.fit = FALSE,
                                  null.model = FALSE, conf.int = FALSE)$Brier$score
      c(oob = cerr(train, r$oob), test = cerr(test, r$test), ibs = tail(sc$IBS, 1))
    } else if (a$kind == "classification") {
      c(oob = mean(as.character(r$oob) != as.character(train[[a$y]]), na.rm = TRUE),
        test = mean(as.character(r$test) != as.character(test[[a$y]])))
    } else {
      c(oob = mean((r$oob - train[[a$y]])^2, na.rm = TRUE), test = mean((r$test - test[[a$y]])^2))
    }
  })
  colMeans(do.call(rbind, per_split))
}

eval(parse(text = data_code))
sets <- list(regression = c("mtcars", "Boston", "BostonHousing2", "Ozone"),
             classification = c("iris", "Sonar", "PimaIndiansDiabetes", "Glass", "Vehicle"),
             survival = c("pbc", "lung", "colon", "veteran", "flchain"))
methods <- list(regression = c("brisvane", "brisvane_previous", "ranger", "randomForest"),
                classification = c("brisvane", "ranger", "randomForest"), survival = c("brisvane", "ranger"))
# BENCH_ACCURACY_SETS=mtcars,pbc runs only the data sets named.
only <- strsplit(Sys.getenv("BENCH_ACCURACY_SETS"), ",")[[1]]
if (length(only)) sets <- Filter(length, lapply(sets, intersect, only))
setup <- paste("suppressPackageStartupMessages(library(brisvane))", data_code, sep = "\n")
for (kind in names(sets)) {
  rows <- list()
  for (name in sets[[kind]]) {
    a <- acc_data(name)
    row <- data.frame(data = name, n = as.character(nrow(a$d)),
                      p = as.character(ncol(a$d) - if (kind == "survival") 2L else 1L))
    for (m in methods[[kind]]) {
      r <- measure_child(setup, fit_code(m, name))
      s <- scores(a, r$value)
      label <- c(brisvane = "brisvane", brisvane_previous = "brisvane_ns5", ranger = "ranger",
                 randomForest = "rF")[[m]]
      for (k in names(s)) row[[paste(label, k, sep = "_")]] <- s[[k]]
      row[[paste0(label, "_s")]] <- r$sec
      message(name, " ", m, ": ", paste(names(s), signif(s, 4), collapse = " "))
    }
    rows[[length(rows) + 1]] <- row
  }
  tab <- do.call(rbind, rows)
  measure <- switch(kind, regression = "mean squared error", classification = "misclassification rate",
                    survival = "concordance error (1 - Harrell's C) and integrated Brier score")
  cat(sprintf("\n### %s: %s\n\n", kind, measure))
  err <- tab[, !grepl("_s$", names(tab))]
  md_table(err, digits = 4)
  cat("Seconds for the five fits (and predictions) of each method: ",
      paste(vapply(seq_len(nrow(tab)), function(i) sprintf("%s %s", tab$data[i],
        paste(sprintf("%s %.1f", sub("_s$", "", grep("_s$", names(tab), value = TRUE)),
                      unlist(tab[i, grep("_s$", names(tab))])), collapse = ", ")), ""), collapse = "; "), ".\n",
      sep = "")
}
cat(sprintf("\n%d trees for every forest, each method at its defaults (brisvane_ns5: brisvane's regression forest at the previous nodesize = 5). ", ntree),
    "oob: out-of-bag error of the forest grown on two thirds of the data; test: error on the other third; ",
    "both are means over five random splits (seeds 1 to 5), the same for every method. ",
    "Incomplete cases are left out; flchain is a random subset of 2,000 of its complete cases.\n", sep = "")
