# The argument builder of the two forest entries: its field tables against
# the entries' own declarations, its option names against the engine's
# constants, and its refusals of names it does not know.

source_file <- function(...) {
  for (root in c(test_path("..", ".."), test_path("..", "..", "00_pkg_src", "brisvane"))) {
    for (rel in list(...)) {
      path <- file.path(root, "src", rel)
      if (file.exists(path)) return(path)
    }
  }
  NULL
}

# The parameter names of an extern "C" entry, in order; an unnamed one (or
# one named only in a comment) is "argN", as in the field table.
entry_parameters <- function(path, routine) {
  text <- paste(readLines(path), collapse = "\n")
  start <- regexpr(paste0("SEXP ", routine, "\\("), text)
  sig <- substring(text, start + attr(start, "match.length"))
  sig <- substring(sig, 1, regexpr("\\)", sig) - 1)
  parts <- trimws(strsplit(gsub("/\\*[^*]*\\*/", "", sig), ",")[[1]])
  ifelse(parts == "SEXP", paste0("arg", seq_along(parts)), sub("^SEXP\\s+", "", parts))
}

test_that("the field tables name the entries' arguments in the entries' order", {
  tables <- brisvane:::.entry_fields
  routines <- getDLLRegisteredRoutines("brisvane")$.Call
  for (routine in names(tables))
    expect_length(tables[[routine]], routines[[routine]]$numParameters)
  grow <- source_file("host/grow_entry.cpp")
  predict <- source_file("host/predict_entry.cpp")
  skip_if(is.null(grow) || is.null(predict), "package sources not at hand")
  expect_identical(names(tables$bv_tarnixGrow), entry_parameters(grow, "bv_tarnixGrow"))
  expect_identical(names(tables$bv_tarnixPredict), entry_parameters(predict, "bv_tarnixPredict"))
})

test_that("option names stand for the engine's option constants", {
  flags <- brisvane:::.option_flags
  word <- brisvane:::.option_word
  path <- source_file("engine/core/options.h", "host/options.h")
  skip_if(is.null(path), "package sources not at hand")
  lines <- grep("^constexpr unsigned int OPTH?_", readLines(path), value = TRUE)
  name <- sub("^constexpr unsigned int (OPTH?_\\w+) = .*$", "\\1", lines)
  value <- strtoi(sub("^.* = 0x([0-9A-Fa-f]+);.*$", "\\1", lines), 16L)
  ours <- c(stats::setNames(flags$optLow, paste0("OPT_", toupper(names(flags$optLow)))),
            stats::setNames(flags$optHigh, paste0("OPTH_", toupper(names(flags$optHigh)))))
  # Every flag of ours is the engine's constant of that name.
  expect_setequal(intersect(names(ours), name), names(ours))
  expect_equal(unname(ours), value[match(names(ours), name)])
  # The fields: the bootstrap mode and the custom statistic's slot.
  expect_identical(word(list(boot = "user"), "optLow"), value[name == "OPT_BOOT_FIELD"])
  expect_identical(word(list(custom_slot = 15L), "optHigh"), value[name == "OPTH_CUSTOM_SLOT"])
  expect_identical(word(list(boot = "none"), "optLow"), 0x100000L)
})

test_that("option words are built from names, and stored words read back into names", {
  word <- brisvane:::.option_word
  values <- brisvane:::.option_values
  spec <- list(ens_all = TRUE, perf = FALSE, prox = TRUE, boot = "root_size")
  w <- word(spec, "optLow")
  expect_identical(w, bitwOr(0x1L, bitwOr(0x10000000L, 0x80000L)))
  expect_identical(word(c("ens_all", "prox"), "optLow"), bitwOr(0x1L, 0x10000000L))
  expect_identical(values(w, "optLow", c("ens_all", "perf", "boot")),
                   list(ens_all = TRUE, perf = FALSE, boot = "root_size"))
  expect_identical(word(values(w, "optLow"), "optLow"), w)
  expect_identical(brisvane:::.option_update(w, "optLow", list(ens_all = FALSE, boot = "none", ens_oob = TRUE)),
                   bitwOr(0x2L, bitwOr(0x10000000L, 0x100000L)))
  refused <- list(
    list(quote(word(c("ens_all", "esn_oob"), "optLow")), "unknown optLow option 'esn_oob'"),
    list(quote(word("jit", "optLow")), "unknown optLow option 'jit'"),
    list(quote(word(list(perf = NA), "optLow")), "'perf' must be TRUE or FALSE"),
    list(quote(word(list(perf = 1L), "optLow")), "'perf' must be TRUE or FALSE"),
    list(quote(word(list(boot = "by.root"), "optLow")), "'boot' must be one of random, root_size, none, user"),
    list(quote(word(list(custom_slot = 16L), "optHigh")), "'custom_slot' must be one of"),
    list(quote(word(list(TRUE), "optLow")), "must be named"),
    list(quote(word(list(perf = TRUE, perf = FALSE), "optLow")), "must be named, each once"),
    list(quote(values(0x08000000L, "optLow")), "options this package does not know"))
  for (cs in refused) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("the builder fills defaults, keeps NULLs and refuses fields the entry does not have", {
  fields <- brisvane:::.entry_fields$bv_tarnixPredict
  args <- brisvane:::.predict_entry_args(list(ntree = 3L, optLow = "ens_all"), getTree = c(1L, 0L, 1L),
                                         targets = NULL)
  expect_length(args, 63)
  at <- function(name) args[[match(name, names(fields))]]
  expect_identical(at("ntree"), 3L)
  expect_identical(at("optLow"), 1L)
  expect_identical(at("optHigh"), 0L)
  expect_identical(at("getTree"), c(1L, 0L, 1L))
  expect_null(at("targets"))
  expect_identical(at("partial"), fields$partial)
  expect_error(brisvane:::.grow_entry_args(list(ntree = 3L), nodesize = 5L),
               "bv_tarnixGrow has no argument 'nodesize'", fixed = TRUE)
  expect_error(brisvane:::.predict_call(list(getTrees = 1L, margnal = NULL)),
               "bv_tarnixPredict has no arguments 'getTrees', 'margnal'", fixed = TRUE)
  expect_error(brisvane:::.grow_entry_args(list(3L)), "must be named")
  # A field set twice, once in the list and once by name: the named one wins.
  args <- brisvane:::.grow_entry_args(list(ntree = 3L), ntree = 4L)
  expect_identical(args[[match("ntree", names(brisvane:::.entry_fields$bv_tarnixGrow))]], 4L)
})
