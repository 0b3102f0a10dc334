# Internal: the argument lists of the two forest entries, assembled from
# named fields.  The entries read their arguments by position; here every
# argument has the name the entry gives it and a default, so a call is
# written by name and a misspelt name is an error, not a silently dropped
# argument.

# Fields of each entry in the entry's order, with their defaults.  NULL is
# "absent" (a view the entry leaves empty, or a value it refuses by name);
# the argN fields are positions the entry does not read.  The option words
# optLow and optHigh are given as named options (see .option_word()).
.entry_fields <- list(
  bv_tarnixGrow = list(
    traceFlag = 0L, seedPtr = -1L, optLow = list(), optHigh = list(), optSup = 0L,
    splitRule = NULL, nsplit = 10L, mtry = NULL, growTrees = NULL, arg10 = NULL,
    vtry = 0L, vtryArray = NULL, vtryList = NULL, ytry = 0L, nodeSize = 15L, nodeDepth = -1L,
    crWeightSize = 0L, crWeight = NULL, vimpThreshold = 0.0, ntree = NULL, observationSize = NULL,
    responseDescription = NULL, rLevels = NULL, responseIn = NULL,
    covariateDescription = NULL, xLevels = NULL, observationIn = NULL, sampling = NULL,
    xWeightStat = NULL, yWeight = NULL, xWeight = NULL, timeInterest = list(0L, NULL), nImpute = 1L,
    perfBlock = 1L, quantiles = list(0L, NULL, 0.0), qStarPlus = NULL, unoWeight = NULL, numThreads = -1L),
  bv_tarnixPredict = list(
    traceFlag = 0L, seedPtr = -1L, optLow = list(), optHigh = list(), vimpThreshold = 0.0,
    ntree = NULL, observationSize = NULL, responseDescription = NULL, rLevels = NULL, responseIn = NULL,
    covariateDescription = NULL, xLevels = NULL, observationIn = NULL, sampling = NULL,
    timeInterest = list(0L, NULL), totalNodeCount = NULL, leafCount = NULL, seeds = NULL,
    arg19 = NULL, arg20 = NULL,
    treeID = NULL, nodeID = NULL, nodeSZ = NULL, brnodeID = NULL, splits = NULL,
    arg26 = NULL, arg27 = NULL, arg28 = NULL, arg29 = NULL, arg30 = NULL, arg31 = NULL, arg32 = NULL,
    arg33 = NULL, arg34 = NULL, arg35 = NULL, arg36 = NULL, arg37 = NULL, arg38 = NULL,
    rmbr = NULL, ambr = NULL, rcnt = NULL, acnt = NULL, surv = NULL, mort = NULL, nlsn = NULL, cshz = NULL,
    cifn = NULL, regr = NULL, clas = NULL,
    targets = list(0L, NULL), ptnCount = 0L, marginal = NULL, interaction = list(0L, NULL),
    partial = list(0L, 0L, 0L, NULL, 0L, NULL, NULL),
    fobservationSize = 0L, frSize = 0L, fresponseIn = NULL, fobservationIn = NULL, perfBlock = 1L,
    quantiles = list(0L, NULL, 0.0), getTree = NULL, unoWeight = NULL, numThreads = -1L)
)

# The entry's positional list from named fields: `fields` (a named list)
# and `...` (named, overriding `fields`) replace the defaults.  NULL given
# for a field is kept as NULL.
.entry_args <- function(routine, fields = list(), ...) {
  table <- .entry_fields[[routine]]
  fields <- .merge_fields(fields, list(...))
  unknown <- setdiff(names(fields), names(table))
  if (length(unknown))
    stop(sprintf("%s has no argument%s %s", routine, if (length(unknown) > 1) "s" else "",
                 paste0("'", unknown, "'", collapse = ", ")), call. = FALSE)
  args <- table
  args[names(fields)] <- fields
  args$optLow <- .option_word(args$optLow, "optLow")
  args$optHigh <- .option_word(args$optHigh, "optHigh")
  # The table and the registered routine must agree on the arity, or every
  # argument after a missing one would be read in the wrong place.
  arity <- get(routine, envir = asNamespace("brisvane"))$numParameters
  if (!is.null(arity) && arity != length(args))
    stop(sprintf("%s takes %d arguments, but its field table has %d", routine, arity, length(args)), call. = FALSE)
  unname(args)
}

.grow_entry_args <- function(fields = list(), ...) .entry_args("bv_tarnixGrow", fields, ...)
.predict_entry_args <- function(fields = list(), ...) .entry_args("bv_tarnixPredict", fields, ...)

.grow_call <- function(fields = list(), ...)
  do.call(.Call, c(list(bv_tarnixGrow), .grow_entry_args(fields, ...)))
.predict_call <- function(fields = list(), ...)
  do.call(.Call, c(list(bv_tarnixPredict), .predict_entry_args(fields, ...)))

# Fields (or options) of `b` replace those of `a`, by name; NULLs stay.
.merge_fields <- function(a, b) {
  for (x in list(a, b))
    if (length(x) && (is.null(names(x)) || any(names(x) == "") || anyDuplicated(names(x))))
      stop("fields and options must be named, each once", call. = FALSE)
  a[names(b)] <- b
  a
}

# ---- option words ----------------------------------------------------------------

# The single-bit options of the two words, named after the engine's
# constants (OPT_ENS_ALL is ens_all of optLow, OPTH_JIT jit of optHigh).
.option_flags <- list(
  optLow = c(ens_all = 0x1, ens_oob = 0x2, perf = 0x4, perf_brier = 0x8, leaf_count = 0x10, forest = 0x20,
             seed = 0x40, impute_out = 0x80, vimp_permute = 0x100, vimp_random = 0x200, vimp_joint = 0x400,
             case_depth = 0x800, varused_forest = 0x1000, varused_tree = 0x2000, perf_gmean = 0x4000,
             clas_threshold = 0x8000, impute_only = 0x10000, empty_node_ok = 0x20000, empirical_risk = 0x40000,
             comp_risk = 0x200000, split_depth_avg = 0x400000, split_depth_tree = 0x800000,
             quantile = 0x1000000, vimp = 0x2000000, anonymous = 0x4000000,
             prox = 0x10000000, prox_inbag = 0x20000000, prox_oob = 0x40000000),
  optHigh = c(weight = 0x1, weight_inbag = 0x2, weight_oob = 0x4, miss_skip = 0x10, prune = 0x20,
              membership = 0x40, boot_swor = 0x1000, oob_mortality_only = 0x2000, partial = 0x4000,
              trust_train = 0x8000, membr_save = 0x10000, membr_restore = 0x20000, tnval_save = 0x40000,
              tnval_restore = 0x80000, dist = 0x100000, dist_inbag = 0x200000, dist_oob = 0x400000,
              jit = 0x800000, membr_counts_only = 0x1000000, trust_test = 0x8000000, cse = 0x10000000,
              csv = 0x20000000)
)

# Options that are numbers in a field of a word: the bootstrap mode (by its
# name) and the custom split statistic's slot.
.option_numbers <- list(
  optLow = list(boot = list(shift = 19L, values = c(random = 0L, root_size = 1L, none = 2L, user = 3L))),
  optHigh = list(custom_slot = list(shift = 8L, values = stats::setNames(0:15, 0:15)))
)

# Options given as a character vector (the names of the options set) or a
# named list (flags TRUE or FALSE, fields by value) as a named list.
.option_list <- function(opts) {
  if (is.null(opts)) return(list())
  if (is.character(opts)) opts <- stats::setNames(as.list(rep(TRUE, length(opts))), opts)
  if (!is.list(opts)) stop("options must be named: a character vector or a named list", call. = FALSE)
  opts
}

# Later options replace earlier ones of the same name.
.options <- function(...) {
  out <- list()
  for (opts in list(...)) out <- .merge_fields(out, .option_list(opts))
  out
}

# The integer word of the options `opts` (unnamed options are 0).
.option_word <- function(opts, word) {
  opts <- .option_list(opts)
  flags <- .option_flags[[word]]
  numbers <- .option_numbers[[word]]
  if (length(opts) && (is.null(names(opts)) || any(names(opts) == "") || anyDuplicated(names(opts))))
    stop(sprintf("%s options must be named, each once", word), call. = FALSE)
  unknown <- setdiff(names(opts), c(names(flags), names(numbers)))
  if (length(unknown))
    stop(sprintf("unknown %s option%s %s", word, if (length(unknown) > 1) "s" else "",
                 paste0("'", unknown, "'", collapse = ", ")), call. = FALSE)
  out <- 0L
  for (name in names(opts)) {
    value <- opts[[name]]
    if (name %in% names(numbers)) {
      field <- numbers[[name]]
      key <- as.character(value)
      if (length(key) != 1 || !key %in% names(field$values))
        stop(sprintf("%s option '%s' must be one of %s", word, name, paste(names(field$values), collapse = ", ")),
             call. = FALSE)
      out <- bitwOr(out, bitwShiftL(field$values[[key]], field$shift))
    } else {
      if (!is.logical(value) || length(value) != 1 || is.na(value))
        stop(sprintf("%s option '%s' must be TRUE or FALSE", word, name), call. = FALSE)
      if (value) out <- bitwOr(out, as.integer(flags[[name]]))
    }
  }
  out
}

# The options `names` (every one by default) as they stand in the integer
# `value` of a word, as a stored forest keeps its grow options.
.option_values <- function(value, word, names = NULL) {
  flags <- .option_flags[[word]]
  numbers <- .option_numbers[[word]]
  if (is.null(names)) {
    names <- c(names(flags), names(numbers))
    known <- .option_word(c(as.list(flags > 0), lapply(numbers, function(f) names(f$values)[length(f$values)])), word)
    if (bitwAnd(as.integer(value), bitwNot(known)) != 0L)
      stop(sprintf("%s word %d holds options this package does not know", word, value), call. = FALSE)
  }
  unknown <- setdiff(names, c(names(flags), names(numbers)))
  if (length(unknown)) stop(sprintf("unknown %s option '%s'", word, unknown[1]), call. = FALSE)
  value <- as.integer(value)
  out <- list()
  for (name in names) {
    if (name %in% names(numbers)) {
      field <- numbers[[name]]
      code <- bitwAnd(bitwShiftR(value, field$shift), max(field$values))
      out[[name]] <- names(field$values)[match(code, field$values)]
    } else {
      out[[name]] <- bitwAnd(value, as.integer(flags[[name]])) != 0L
    }
  }
  out
}

# The integer `value` of a word with the options `opts` set as given and
# every other bit kept.
.option_update <- function(value, word, opts) {
  opts <- .option_list(opts)
  mask <- 0L
  for (name in names(opts)) {
    field <- .option_numbers[[word]][[name]]
    mask <- bitwOr(mask, if (is.null(field)) .option_word(stats::setNames(list(TRUE), name), word)
                         else bitwShiftL(max(field$values), field$shift))
  }
  bitwOr(bitwAnd(as.integer(value), bitwNot(mask)), .option_word(opts, word))
}
