# Malformed calls of the grow routine: each is refused with a block that
# names the argument at fault, before the engine reads anything.

small_survival <- function() {
  set.seed(21)
  n <- 30
  list(time = round(rexp(n) * 10, 1) + 0.1, status = rep(c(1, 1, 0), length.out = n),
       x = data.frame(a = rnorm(n), f = factor(rep(c("u", "v", "w"), length.out = n)), b = runif(n)))
}

small_args <- function(status = NULL, ...) {
  d <- small_survival()
  brisvane:::.grow_args(d$time, if (is.null(status)) d$status else status, d$x, ntree = 3L, nodesize = 3L,
                        threads = 1L, seed = -7L, ...)
}

grow_call <- function(args) brisvane:::.grow_call(args)

# Sets the field `place` (or element j of the list field, place =
# list(field, j)) to value; NULL values are kept.
with_arg <- function(args, place, value) {
  if (length(place) == 1) args[place] <- list(value) else args[[place[[1]]]][place[[2]]] <- list(value)
  args
}

test_that("malformed grow arguments are refused with a message naming them", {
  cr_status <- rep(c(1, 2, 0), length.out = 30)
  cr <- small_args(cr_status, splitrule = 3L, cr_weight = c(1, 1))
  surv <- small_args()
  x_bad_level <- surv$observationIn
  x_bad_level[5, 2] <- 4  # factor with 3 levels holding code 4
  cases <- list(
    list(surv, list("responseDescription", 2), NULL, "Response type codes must be supplied"),
    list(surv, list("covariateDescription", 2), NULL, "Covariate type codes must be supplied"),
    list(surv, list("covariateDescription", 2), 1:3, "Covariate type codes must be a character vector"),
    list(surv, list("covariateDescription", 2), c("R", NA, "R"), "Covariate type codes must not be missing"),
    list(surv, list("covariateDescription", 3), NULL, "Covariate level maxima must be supplied"),
    list(surv, list("covariateDescription", 3), c(0L, NA, 0L), "level maximum of factor 2 must be a positive integer"),
    list(surv, list("covariateDescription", 3), c(0L, 1000000000L, 0L), "level maximum of factor 2 is 1000000000; factors may have at most"),
    list(surv, list("covariateDescription", 3), c(0L, 2L, 0L), "Covariate level count of factor 2 must not exceed its level maximum 2"),
    list(surv, "observationIn", x_bad_level, "Covariate 2 is a factor with levels 1 .. 3, but case 5 holds 4"),
    list(surv, "xWeight", c(1, NA, 1), "Covariate weights must be finite numbers:  element 2 is NA"),
    list(surv, "xWeight", c(1, Inf, 1), "Covariate weights must be finite numbers:  element 2 is infinite"),
    list(surv, "xWeightStat", c(1, -Inf, 1), "Split statistic weights must be finite numbers:  element 2 is infinite"),
    list(surv, "unoWeight", c(rep(1, 29), -1), "Performance case weights must not be negative:  element 30 is -1"),
    list(surv, "xWeight", c(1, 1, 1, 1), "Covariate weights holds 4 elements, 3 expected"),
    list(surv, "sampling", list(30L, c(rep(1, 29), NaN), NULL, NULL), "Case weights must be finite numbers:  element 30 is NaN"),
    list(surv, "sampling", list(31L, rep(1, 31), NULL, NULL), "Subject count must equal the number of cases"),
    list(surv, "timeInterest", list(3L, c(1, -2, 3)), "Time points must be finite and not negative:  element 2 is -2"),
    list(surv, "timeInterest", list(3L, c(1, NA, 3)), "Time points must be finite and not negative:  element 2 is NA"),
    list(surv, "ntree", 2147483647L, "needs at least .* GB of memory .*more than the"),
    list(small_args(sampsize = 20L), list("sampling", 3), 2e9, "needs at least .* GB of memory .*bootstrap size 2000000000"),
    list(cr, "observationSize", 20L, "Response matrix holds 60 elements, 40 expected"),
    list(cr, list("responseDescription", 7), c(1L, 3L), "Status of case 2 is 2, which is neither 0 \\(censored\\) nor a declared event"),
    list(cr, list("responseDescription", 7), c(1L, 2147483647L), "Event types must be integers from 1 to 65536:  element 2 is 2147483647"),
    list(cr, list("responseDescription", 7), c(1L, 1L), "Event types must be distinct"),
    list(cr, list("responseDescription", 7), NULL, "Event types must be supplied"),
    list(cr, "crWeight", c(1, NaN), "Competing-risk weights must be finite numbers")
  )
  for (cs in cases) {
    args <- with_arg(cs[[1]], cs[[2]], cs[[3]])
    out <- capture.output(err <- tryCatch(grow_call(args), error = identity))
    label <- paste(deparse(cs[[2]]), cs[[4]])
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs[[4]], info = label)
    expect_true(any(grepl("TARNIX:  Parameter verification failed.", out, fixed = TRUE)), info = label)
  }
})

test_that("a grow call ignores the anonymous-forest option", {
  args <- small_args()
  plain <- grow_call(args)
  anonymous <- grow_call(with_arg(args, "optLow", brisvane:::.options(args$optLow, "anonymous")))
  expect_identical(anonymous$leafCount, plain$leafCount)
  expect_identical(anonymous$allEnsbCHF, plain$allEnsbCHF)
  expect_identical(anonymous$perfSurv, plain$perfSurv)
})

test_that("huge integer weights sample like small ones without a table per unit of weight", {
  # Only the third covariate can be drawn; weights whose integer sum passes
  # 2^32, or one huge weight, must give the same forest as weight 1.
  args <- small_args(mtry = 1L)
  reference <- grow_call(with_arg(args, "xWeight", c(0, 0, 1)))
  for (w in list(c(0, 0, 1e9), c(0, 0, 2^33), c(0, 0, 2^32 + 1))) {
    fit <- grow_call(with_arg(args, "xWeight", w))
    expect_identical(fit$leafCount, reference$leafCount, info = deparse(w))
    expect_identical(fit$allEnsbCHF, reference$allEnsbCHF, info = deparse(w))
  }
  # Case weights: the sampling table must not be sized by a wrapped sum.
  d <- small_survival()
  heavy <- c(2^31, 2^31, rep(1, 28))
  fit <- grow_call(small_args(case_weights = heavy, sampsize = 20L))
  expect_length(fit$leafCount, 3)
})

test_that("failing calls and repeated fits keep resident memory flat", {
  setup <- paste(
    "set.seed(21); n <- 30; tm <- round(rexp(n) * 10, 1) + 0.1; st <- rep(c(1, 1, 0), length.out = n)",
    "x <- data.frame(a = rnorm(n), f = factor(rep(c('u', 'v', 'w'), length.out = n)), b = runif(n))",
    "args <- brisvane:::.grow_args(tm, st, x, ntree = 3L, nodesize = 3L, threads = 1L, seed = -7L)",
    "bad <- list(args, args, args, args); bad[[1]]$covariateDescription[[3]] <- c(0L, 2L, 0L)",
    "bad[[2]]$xWeight <- c(1, NA, 1); bad[[3]]$responseDescription[[7]] <- 5L; bad[[4]]$ntree <- 2147483647L",
    "k <- 0; G <- function(a) brisvane:::.grow_call(a)", sep = "\n")
  failing <- rss_growth_kb(setup, "k <- k %% 4 + 1; G(bad[[k]])", times = 200)
  expect_lt(failing, 256)
  fits <- rss_growth_kb(setup, "G(args)", times = 20)
  expect_lt(fits, 256)
})

test_that("a call refused part way through its data preparation leaves nothing for the next call to trip over", {
  # The refused call made its factor tables before it stopped; a later call
  # without factors used to read and free them again.  In a child process,
  # so that a crash fails the test instead of the session.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(brisvane))",
    sprintf("source(%s)", deparse(normalizePath(test_path("helper-forest.R")))),
    "v <- veteran_data()",
    "for (k in 1:5) {",
    "  r <- try(grow_raw(v$time, v$status, v$x, ntree = 20L, threads = 2L, seed = -1L, splitrule = 3L,",
    "                    cr_weight = 1), silent = TRUE)",
    "  stopifnot(inherits(r, 'try-error'))",
    "  fit <- grow_raw(v$time, v$status, v$x[, c('karno', 'age')], ntree = 20L, threads = 2L, seed = -1L)",
    "}",
    "cat('next calls work\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                                  timeout = 120))
  expect_true("next calls work" %in% out, info = paste(tail(out, 5), collapse = "\n"))
})

test_that("no fit hides a non-finite number: huge responses and oversized samples are refused, NaN is missing", {
  d <- data.frame(x = 1:60, z = sin(1:60))
  refused <- list(
    list(quote(bris_forest(y ~ ., data = transform(d, y = ifelse(x > 30, 1e308, -1e308)))), "beyond plus or minus 1e150"),
    list(quote(bris_forest(bris_mv(y, w) ~ x, data = transform(d, y = x * 1e200, w = z))), "beyond plus or minus 1e150"),
    list(quote(bris_forest(Species ~ ., data = iris, sample_size = 1500)),
         "'sample_size' must not exceed the number of cases \\(150\\)")
  )
  for (cs in refused) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  # The engine refuses what reaches it without the front end, naming it.
  raw <- function(y) {
    out <- capture.output(err <- tryCatch(grow_raw(NULL, NULL, d, y = y, ntree = 2L, splitrule = 5L, seed = -1L),
                                          error = identity))
    paste(c(if (inherits(err, "error")) conditionMessage(err) else "grown", out), collapse = "\n")
  }
  expect_match(raw(ifelse(d$x > 30, 1e308, -1e308)), "must lie within plus or minus 1e150", fixed = TRUE)
  expect_match(raw(replace(d$z, 4, NaN)), "train response elements must not be NaN", fixed = TRUE)

  # NaN in a predictor, a time, a response or new data is missing, as is.na() has it.
  set.seed(2)
  nan_at <- function(v, at) replace(v, at, NaN)
  na_at <- function(v, at) replace(v, at, NA)
  vet <- survival::veteran
  at <- c(3, 40, 77)
  pairs <- list(
    predictor = function(f) bris_forest(survival::Surv(time, status) ~ ., data = transform(vet, karno = f(karno, at)),
                                        ntree = 20, seed = 1, threads = 1),
    time = function(f) bris_forest(survival::Surv(time, status) ~ ., data = transform(vet, time = f(as.numeric(time), at)),
                                   ntree = 20, seed = 1, threads = 1),
    response = function(f) bris_forest(Sepal.Length ~ ., data = transform(iris, Sepal.Length = f(Sepal.Length, at)),
                                       ntree = 20, seed = 1, threads = 1),
    predict = function(f) {
      fit <- bris_forest(Sepal.Length ~ ., data = iris, ntree = 20, seed = 1, threads = 1)
      predict(fit, transform(iris[1:10, ], Petal.Width = f(Petal.Width, 2:3)))$predicted
    },
    impute = function(f) bris_impute(transform(airquality, Wind = f(Wind, at)), ntree = 10, seed = 1, threads = 1)
  )
  # Fits carry their formula's environment and their timing; the rest must
  # be the same.
  strip <- function(f) {
    if (!inherits(f, "bris_forest")) return(f)
    f[c("call", "formula", "terms")] <- NULL
    f$settings$seconds <- NULL
    f$forest$terms <- NULL
    f
  }
  for (name in names(pairs)) expect_identical(strip(pairs[[name]](nan_at)), strip(pairs[[name]](na_at)), info = name)
})
