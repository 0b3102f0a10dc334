# Internal: the argument list of the compiled grow entry, built from a
# survival outcome (or a numeric or factor response) and a data frame of
# covariates.

.opt_bits <- list(
  ens_all = 0x1, ens_oob = 0x2, perf = 0x4, leaf_count = 0x10, forest = 0x20,
  seed = 0x40, boot_root_size = 0x80000, boot_none = 0x100000, boot_user = 0x180000,
  comp_risk = 0x200000, perf_brier = 0x8, perf_gmean = 0x4000, clas_threshold = 0x8000, quantile = 0x1000000
)
.optH_bits <- list(membership = 0x40, boot_swor = 0x1000)

# Covariate codes: factors are "C" with level codes 1..L; ordered factors
# keep their order as numeric codes ("I"); everything else is numeric ("R").
.covariate_matrix <- function(x) {
  x <- as.data.frame(x, stringsAsFactors = TRUE)
  p <- ncol(x)
  type <- character(p)
  levels_max <- integer(p)
  levels_cnt <- integer(p)
  levels <- vector("list", p)
  cols <- vector("list", p)
  for (j in seq_len(p)) {
    v <- x[[j]]
    if (is.character(v)) v <- factor(v)
    if (is.logical(v)) v <- as.integer(v)
    if (is.ordered(v)) {
      type[j] <- "I"
      cols[[j]] <- as.numeric(as.integer(v))
    } else if (is.factor(v)) {
      type[j] <- "C"
      levels_max[j] <- nlevels(v)
      levels_cnt[j] <- length(unique(stats::na.omit(as.integer(v))))
      levels[[j]] <- seq_len(nlevels(v))
      cols[[j]] <- as.numeric(as.integer(v))
    } else {
      type[j] <- "R"
      cols[[j]] <- as.numeric(v)
    }
  }
  mat <- matrix(unlist(cols, use.names = FALSE), nrow(x), p)
  # Level counts and level lists run over the factors only.
  is_factor <- type == "C"
  list(matrix = mat, type = type, levels_max = levels_max, levels_cnt = levels_cnt[is_factor],
       levels = levels[is_factor])
}

.grow_args <- function(time, status, x, ntree = 100L, mtry = NULL, nodesize = 15L, nodedepth = -1L,
                       nsplit = 10L, splitrule = 1L, bootstrap = c("by.root", "none", "user"),
                       samptype = c("swr", "swor"), sampsize = NULL, samp = NULL,
                       time_interest = NULL, seed = -1L, threads = -1L, block = 1L,
                       ens = c("all", "oob"), perf = TRUE, forest = TRUE, membership = FALSE,
                       case_weights = NULL, cr_weight = NULL, quantiles = NULL, trace = 0L,
                       outcome = NULL, quantile_epsilon = 0.01, class_error = "misclassification",
                       threshold_vote = FALSE) {
  bootstrap <- match.arg(bootstrap)
  samptype <- match.arg(samptype)
  cov <- .covariate_matrix(x)
  p <- ncol(cov$matrix)
  if (is.null(mtry)) mtry <- max(1L, ceiling(sqrt(p)))
  response <- if (is.null(outcome)) .survival_response(time, status) else .outcome_description(outcome)
  n <- nrow(response$matrix)
  if (is.null(time_interest)) time_interest <- response$time_interest
  opt <- .opt_bits$leaf_count
  if ("all" %in% ens) opt <- opt + .opt_bits$ens_all
  if ("oob" %in% ens) opt <- opt + .opt_bits$ens_oob
  if (perf) opt <- opt + .opt_bits$perf
  if (forest) opt <- opt + .opt_bits$forest
  opt <- opt + switch(bootstrap, by.root = 0, none = .opt_bits$boot_none, user = .opt_bits$boot_user)
  # A regression forest's conditional quantiles need the members of every
  # terminal node; the quantile split rules only need the probabilities.
  if (!is.null(outcome) && !is.factor(outcome) && length(quantiles)) opt <- opt + .opt_bits$quantile
  opt <- opt + switch(class_error, misclassification = 0, brier = .opt_bits$perf_brier,
                      gmean = .opt_bits$perf_gmean)
  if (threshold_vote) opt <- opt + .opt_bits$clas_threshold
  optH <- 0
  if (membership) optH <- optH + .optH_bits$membership
  if (samptype == "swor") optH <- optH + .optH_bits$boot_swor
  sampling <- if (is.null(sampsize) && is.null(samp) && is.null(case_weights)) {
    NULL
  } else {
    list(as.integer(n), if (is.null(case_weights)) NULL else as.double(case_weights),
         if (is.null(sampsize)) NULL else as.integer(sampsize),
         if (is.null(samp)) NULL else matrix(as.integer(samp), n))
  }
  list(
    as.integer(trace), as.integer(seed), as.integer(opt), as.integer(optH), 0L,
    as.integer(splitrule), as.integer(nsplit), as.integer(mtry), NULL, NULL,
    0L, NULL, NULL, 0L, as.integer(nodesize), as.integer(nodedepth),
    length(cr_weight), if (is.null(cr_weight)) NULL else as.double(cr_weight), 0.0,
    as.integer(ntree), as.integer(n),
    response$description, response$levels, response$matrix,
    list(as.integer(p), cov$type, cov$levels_max, cov$levels_cnt, integer(p), integer(p)),
    cov$levels, cov$matrix, sampling,
    rep(1.0, p), NULL, rep(1.0, p),
    list(length(time_interest), as.double(time_interest)),
    1L, as.integer(block),
    list(length(quantiles), if (is.null(quantiles)) NULL else as.double(quantiles), as.double(quantile_epsilon)),
    NULL, NULL, as.integer(threads)
  )
}

# Survival: a time and a status column, events coded 1..E.
.survival_response <- function(time, status) {
  event_types <- sort(unique(status[!is.na(status) & status > 0]))
  list(description = list(2L, c("T", "S"), c(0L, 0L), integer(0), NULL, length(event_types),
                          as.integer(event_types)),
       levels = NULL, matrix = cbind(as.double(time), as.double(status)),
       time_interest = sort(unique(time[!is.na(status) & status > 0])))
}

# One real ("R") or factor ("C", class codes 1..C) response column.  The
# level count and the codes present run over the factors, as for covariates.
.outcome_description <- function(y) {
  if (is.factor(y)) {
    classes <- nlevels(y)
    present <- sort(unique(as.integer(y[!is.na(y)])))
    list(description = list(1L, "C", as.integer(classes), length(present), NULL, 0L, NULL),
         levels = list(as.integer(present)), matrix = matrix(as.double(as.integer(y)), ncol = 1))
  } else {
    list(description = list(1L, "R", 0L, integer(0), NULL, 0L, NULL), levels = NULL,
         matrix = matrix(as.double(y), ncol = 1))
  }
}

.grow_call <- function(args) do.call(.Call, c(list(bv_tarnixGrow), args))
