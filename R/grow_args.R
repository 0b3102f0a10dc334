# Internal: the fields of the compiled grow entry (see .grow_call()),
# built from a survival outcome and a data frame of covariates.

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

# Responses other than a survival outcome: numeric columns are "R",
# factors "C" with class codes 1..L (the codes present listed per factor),
# ordered factors "I".
.response_block <- function(y) {
  y <- as.data.frame(y, stringsAsFactors = TRUE)
  q <- ncol(y)
  type <- character(q)
  levels_max <- integer(q)
  levels_cnt <- integer(0)
  levels <- list()
  cols <- vector("list", q)
  for (j in seq_len(q)) {
    v <- y[[j]]
    if (is.factor(v)) {
      type[j] <- if (is.ordered(v)) "I" else "C"
      levels_max[j] <- nlevels(v)
      present <- sort(unique(stats::na.omit(as.integer(v))))
      levels_cnt <- c(levels_cnt, length(present))
      levels[[length(levels) + 1L]] <- present
      cols[[j]] <- as.numeric(as.integer(v))
    } else {
      type[j] <- "R"
      cols[[j]] <- as.numeric(v)
    }
  }
  list(type = type, levels_max = levels_max, levels_cnt = levels_cnt, levels = levels,
       matrix = matrix(unlist(cols, use.names = FALSE), nrow(y), q))
}

.grow_args <- function(time, status, x, ntree = 100L, mtry = NULL, nodesize = 15L, nodedepth = -1L,
                       nsplit = 10L, splitrule = .rule_code("logrank"), bootstrap = c("by.root", "none", "user"),
                       samptype = c("swr", "swor"), sampsize = NULL, samp = NULL,
                       time_interest = NULL, seed = -1L, threads = -1L, block = 1L,
                       ens = c("all", "oob"), perf = TRUE, forest = TRUE, terminal_records = FALSE,
                       member_lists = TRUE,
                       membership = FALSE, case_weights = NULL, cr_weight = NULL, quantiles = NULL, trace = 0L,
                       y = NULL, opt_extra = NULL, optH_extra = NULL, epsilon = 0.01, nimpute = 1L,
                       unsupervised = FALSE, ytry = 0L, y_weight = NULL, mahalanobis = NULL,
                       split_weights = NULL, var_weights = NULL) {
  bootstrap <- match.arg(bootstrap)
  samptype <- match.arg(samptype)
  cov <- .covariate_matrix(x)
  resp <- if (is.null(y)) NULL else .response_block(y)
  n <- if (unsupervised) nrow(cov$matrix) else if (is.null(resp)) length(time) else nrow(resp$matrix)
  p <- ncol(cov$matrix)
  if (is.null(mtry)) mtry <- max(1L, ceiling(sqrt(p)))
  event_types <- if (is.null(resp) && !unsupervised) sort(unique(status[!is.na(status) & status > 0])) else integer(0)
  if (is.null(time_interest) && is.null(resp) && !unsupervised) time_interest <- sort(unique(time[!is.na(status) & status > 0]))
  optLow <- .options(list(leaf_count = TRUE, ens_all = "all" %in% ens, ens_oob = "oob" %in% ens, perf = perf,
                           forest = forest, boot = switch(bootstrap, by.root = "random", none = "none", user = "user")),
                      opt_extra)
  # The leaves' member lists cost as much as the rest of the record; a
  # caller that keeps only the counts does not have them written.
  optHigh <- .options(list(membership = membership, boot_swor = samptype == "swor",
                           membr_save = terminal_records, tnval_save = terminal_records,
                           membr_counts_only = terminal_records && !member_lists),
                      optH_extra)
  sampling <- if (is.null(sampsize) && is.null(samp) && is.null(case_weights)) {
    NULL
  } else {
    list(as.integer(n), if (is.null(case_weights)) NULL else as.double(case_weights),
         if (is.null(sampsize)) NULL else as.integer(sampsize),
         if (is.null(samp)) NULL else if (is.integer(samp) && is.matrix(samp)) samp else matrix(as.integer(samp), n))
  }
  list(
    traceFlag = as.integer(trace), seedPtr = as.integer(seed), optLow = optLow, optHigh = optHigh,
    splitRule = as.integer(splitrule), nsplit = as.integer(nsplit), mtry = as.integer(mtry),
    ytry = as.integer(ytry), nodeSize = as.integer(nodesize), nodeDepth = as.integer(nodedepth),
    crWeightSize = length(cr_weight), crWeight = if (is.null(cr_weight)) NULL else as.double(cr_weight),
    ntree = as.integer(ntree), observationSize = as.integer(n),
    responseDescription = if (unsupervised) {
      list(0L, NULL, NULL, NULL, NULL, 0L, NULL)
    } else if (is.null(resp)) {
      list(2L, c("T", "S"), c(0L, 0L), integer(0), NULL, length(event_types), as.integer(event_types))
    } else {
      list(ncol(resp$matrix), resp$type, resp$levels_max, resp$levels_cnt, NULL, 0L, NULL)
    },
    rLevels = if (is.null(resp)) NULL else resp$levels,
    responseIn = if (unsupervised) NULL else if (is.null(resp)) cbind(as.double(time), as.double(status)) else resp$matrix,
    covariateDescription = list(as.integer(p), cov$type, cov$levels_max, cov$levels_cnt, integer(p), integer(p)),
    xLevels = cov$levels, observationIn = cov$matrix, sampling = sampling,
    xWeightStat = if (is.null(split_weights)) rep(1.0, p) else as.double(split_weights),
    yWeight = if (is.null(y_weight)) NULL else as.double(y_weight),
    xWeight = if (is.null(var_weights)) rep(1.0, p) else as.double(var_weights),
    timeInterest = list(length(time_interest), if (is.null(time_interest)) NULL else as.double(time_interest)),
    nImpute = as.integer(nimpute), perfBlock = as.integer(block),
    quantiles = list(length(quantiles), if (is.null(quantiles)) NULL else as.double(quantiles), as.double(epsilon)),
    qStarPlus = if (is.null(mahalanobis)) NULL else matrix(as.double(mahalanobis), nrow(mahalanobis)),
    unoWeight = NULL, numThreads = as.integer(threads)
  )
}

# The engine's split-rule table (one row per rule: code, name, family,
# built, default nsplit (NA: that of the data's default rule), weighting,
# random, quantiles, subdistribution), the one the engine grows by.  Read
# at each use: the call is cheap, and no copy can fall out of step.
.split_rule_table <- function() as.data.frame(.Call(bv_splitRules), stringsAsFactors = FALSE)

# The code of a rule named in the table.
.rule_code <- function(name) {
  t <- .split_rule_table()
  code <- t$code[match(name, t$name)]
  if (anyNA(code)) stop(sprintf("no split rule named \"%s\"", name[is.na(code)][1]), call. = FALSE)
  code
}

# Rules this build carries for data of `family` ("survival", "competing
# risks", "regression", "classification", "multivariate", "unsupervised"),
# named by their codes: the
# family's own rules first, in code order, then those for any data.
.family_rules <- function(family) {
  t <- .split_rule_table()
  own <- t$family == family | (family == "regression" & t$family == "quantile regression")
  # Custom statistics serve every family with a response.
  shared <- t$family == "any" | (t$family == "custom" & family != "unsupervised")
  t <- rbind(t[own & t$built, ], t[shared & t$built, ])
  stats::setNames(t$code, t$name)
}
