# Tampered fits: a fit is a file users exchange, so every field that sizes
# work may arrive edited.  For one family (the first argument) this grows
# a small fit, applies each mutation of the table below to a copy and runs
# every call on it, and writes one line per mutation and call:
#   family <TAB> mutation <TAB> call <TAB> ok | error <TAB> message
# Calls that fail on the untouched fit are left out.  The parent runs this
# under a cap on address space and a time limit: a crash, a hang or a huge
# allocation shows as missing lines or a failed child.
suppressPackageStartupMessages({library(brisvane); library(survival)})
family <- commandArgs(TRUE)[1]
out_file <- commandArgs(TRUE)[2]

grow <- function(formula, data) bris_forest(formula, data = data, ntree = 6, seed = 1, threads = 1, nodesize = 5)
pbc2 <- pbc[!is.na(pbc$albumin), c("time", "status", "age", "bili", "albumin", "edema")][1:120, ]
setup <- switch(family,
  survival = list(fit = grow(Surv(time, status) ~ trt + celltype + karno + age, veteran), data = veteran,
                  variable = "karno"),
  competing = list(fit = grow(Surv(time, factor(status, 0:2, c("censored", "transplant", "death"))) ~
                                age + bili + albumin + edema, pbc2), data = pbc2, variable = "bili"),
  regression = list(fit = grow(mpg ~ ., mtcars), data = mtcars, variable = "wt"),
  classification = list(fit = grow(Species ~ ., iris), data = iris, variable = "Petal.Width"),
  multivariate = list(fit = grow(bris_mv(Sepal.Length, Species) ~ ., iris), data = iris, variable = "Petal.Width"),
  unsupervised = list(fit = grow(~ ., iris[1:4]), data = iris[1:4], variable = "Petal.Width"))
fit <- setup$fit
new <- setup$data[seq(1, nrow(setup$data), by = 7), ]

calls <- list(
  predict_new = function(f) predict(f, new, threads = 1),
  predict_oob = function(f) predict(f),
  proximity = function(f) predict(f, new, proximity = "training", threads = 1),
  importance = function(f) bris_importance(f, threads = 1),
  partial = function(f) bris_partial(f, setup$variable, n_values = 3, threads = 1),
  relations = function(f) bris_relations(f, threads = 1))

set <- function(path, value) function(f) {
  f[[path]] <- value(f[[path]], f)
  f
}
tree_line <- function(f) which(f$forest$split_var > 0)[1]
mutations <- list(
  sample_size_1e7 = set(c("settings", "sample_size"), function(v, f) 1e7),
  sample_size_2e9 = set(c("settings", "sample_size"), function(v, f) 2e9),
  sample_size_0 = set(c("settings", "sample_size"), function(v, f) 0L),
  sample_size_plus1 = set(c("settings", "sample_size"), function(v, f) v + 1L),
  sample_size_negative = set(c("settings", "sample_size"), function(v, f) -3L),
  ntree_1e6 = set(c("settings", "ntree"), function(v, f) 1e6),
  ntree_0 = set(c("settings", "ntree"), function(v, f) 0L),
  ntree_minus1 = set(c("settings", "ntree"), function(v, f) v - 1L),
  leaf_count_x1000 = set("leaf_count", function(v, f) v * 1000L),
  leaf_count_na = set("leaf_count", function(v, f) replace(v, 1, NA)),
  seeds_longer = set("tree_seeds", function(v, f) c(v, -5L)),
  seeds_positive = set("tree_seeds", function(v, f) abs(v)),
  nodes_shifted = set(c("forest", "nodes"), function(v, f) rev(v)),
  nodes_huge = set(c("forest", "nodes"), function(v, f) replace(v, 1, 2e9)),
  node_size_huge = set(c("forest", "node_size"), function(v, f) rep(.Machine$integer.max, length(v))),
  node_size_negative = set(c("forest", "node_size"), function(v, f) -v),
  node_id_x1000 = set(c("forest", "node_id"), function(v, f) v * 1000L),
  right_shifted = set(c("forest", "right"), function(v, f) v + 3L),
  split_var_huge = set(c("forest", "split_var"), function(v, f) v * 100000L),
  words_size_huge = set(c("forest", "words_size"), function(v, f) replace(v, tree_line(f), 1e6L)),
  words_empty = set(c("forest", "words"), function(v, f) integer(0)),
  grow_options_all = set(c("forest", "grow_options"), function(v, f) .Machine$integer.max),
  grow_options_na = set(c("forest", "grow_options"), function(v, f) NA_integer_),
  grow_options_text = set(c("forest", "grow_options"), function(v, f) "all"),
  vimp_seeds_short = set(c("forest", "vimp_seeds"), function(v, f) 1:3),
  data_rows_swapped = set(c("forest", "x"), function(v, f) v[rev(seq_len(nrow(v))), , drop = FALSE]),
  factor_levels_huge = set(c("forest", "x"), function(v, f) {
    k <- which(vapply(v, is.factor, TRUE))[1]
    if (!is.na(k)) v[[k]] <- factor(v[[k]], levels = c(levels(v[[k]]), paste0("unseen", seq_len(1e5))))
    v
  }),
  data_rows_dropped = set(c("forest", "x"), function(v, f) v[-1, , drop = FALSE]),
  time_grid_long = set("time_grid", function(v, f) if (is.null(v)) v else seq(0, max(v), length.out = 2e6)),
  time_grid_na = set("time_grid", function(v, f) if (is.null(v)) v else c(NA, v)),
  time_negative = set("time", function(v, f) if (is.null(v)) v else -v),
  status_wild = set("status", function(v, f) if (is.null(v)) v else v * 1000),
  terminal_count_x100 = set(c("forest", "terminal", "count"), function(v, f) if (is.null(v)) v else v * 100L),
  terminal_drawn_short = set(c("forest", "terminal", "drawn_count"), function(v, f) if (is.null(v)) v else v[-1]),
  terminal_mean_short = set(c("forest", "terminal", "mean"), function(v, f) if (is.null(v)) v else v[-1]),
  terminal_class_huge = set(c("forest", "terminal", "class_count"),
                            function(v, f) if (is.null(v)) v else v * 100000L),
  terminal_members_wild = set(c("forest", "terminal", "members"), function(v, f) if (is.null(v)) v else v + 10000L),
  quantiles_long = set(c("settings", "quantiles"), function(v, f) if (is.null(v)) v else seq(0, 1, length.out = 1e6)),
  error_block_huge = set(c("settings", "error_block"), function(v, f) 2e9),
  weighted_without_weights = set(c("settings", "weighted"), function(v, f) TRUE))

outcome <- function(f, call) {
  tryCatch({
    suppressWarnings(call(f))
    c("ok", "")
  }, error = function(e) c("error", gsub("[\t\n]+", " ", conditionMessage(e))))
}

lines <- character()
fine <- names(calls)[vapply(calls, function(call) outcome(fit, call)[1] == "ok", TRUE)]
for (m in names(mutations)) {
  tampered <- tryCatch(mutations[[m]](fit), error = function(e) NULL)
  if (is.null(tampered)) next
  for (call in fine) {
    o <- outcome(tampered, calls[[call]])
    lines <- c(lines, paste(family, m, call, o[1], o[2], sep = "\t"))
  }
}
writeLines(c(lines, paste(family, "done", length(fine), "calls", sep = "\t")), out_file)
