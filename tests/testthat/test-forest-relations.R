# Proximity, distance, forest weights, split depth, case depth and
# variables used, against oracles built in R from the forest's own
# memberships ("nodeMembership", "bootMembership") and its record.

grow_relations <- function(d, ntree = 12L, threads = 1L, opt = NULL, optH = NULL, y = NULL, ...) {
  grow_raw(d$time, d$status, d$x, ntree = ntree, seed = -7L, threads = threads, membership = TRUE,
           nodesize = 5L, y = y, opt_extra = opt, optH_extra = optH, ...)
}

# Packed lower triangle (row i: columns 1..i) of an n x n matrix.
packed <- function(m) t(m)[upper.tri(m, diag = TRUE)]

# Per tree, from its preorder record lines: the split variables, and for
# each terminal node its depth, the record lines from the root down to it
# and the variables split on along the way.
record_trees <- function(raw) {
  lapply(split(seq_along(raw$treeID), raw$treeID), function(lines) {
    leaf_depth <- integer(0)
    leaf_nodes <- leaf_vars <- list()
    walk <- function(k, nodes, vars) {
      b <- lines[k]
      nodes <- c(nodes, b)
      if (raw$parmID[b] == 0) {
        leaf <- raw$nodeID[b]
        leaf_depth[leaf] <<- length(vars)
        leaf_nodes[[leaf]] <<- nodes
        leaf_vars[[leaf]] <<- vars
        return(k + 1L)
      }
      walk(walk(k + 1L, nodes, c(vars, raw$parmID[b])), nodes, c(vars, raw$parmID[b]))
    }
    walk(1L, integer(0), integer(0))
    list(splits = raw$parmID[lines][raw$parmID[lines] != 0], leaf_depth = leaf_depth,
         leaf_nodes = leaf_nodes, leaf_vars = leaf_vars)
  })
}

# Tree distance between two terminal nodes given their root-to-leaf lines.
path_distance <- function(a, b) {
  dx <- length(a) - 1L
  dy <- length(b) - 1L
  if (dx == 0) return(0)
  m <- min(length(a), length(b))
  common <- sum(cumprod(a[seq_len(m)] == b[seq_len(m)]))
  ((dx + 1 - common) + (dy + 1 - common)) / (dx + dy)
}

test_that("proximity and distance match the memberships for every selection", {
  d <- veteran_data()
  n <- length(d$time)
  cases <- list(all = list(c("_inbag", "_oob"), 3L), inbag = list("_inbag", 1L), oob = list("_oob", 2L))
  for (sel in names(cases)) {
    code <- cases[[sel]][[2]]
    raw <- grow_relations(d, opt = paste0("prox", c("", cases[[sel]][[1]])),
                          optH = paste0("dist", c("", cases[[sel]][[1]])))
    memb <- matrix(raw$nodeMembership, n)
    boot <- matrix(raw$bootMembership, n)
    trees <- record_trees(raw)
    chosen <- switch(sel, all = boot >= 0, inbag = boot > 0, oob = boot == 0)
    both <- tcrossprod(chosen * 1)
    same <- matrix(0, n, n)
    dsum <- matrix(0, n, n)
    for (t in seq_len(ncol(memb))) {
      s <- chosen[, t]
      same <- same + outer(s, s) * outer(memb[, t], memb[, t], "==")
      leaf <- memb[, t]
      L <- length(trees[[t]]$leaf_nodes)
      between <- outer(seq_len(L), seq_len(L), Vectorize(function(x, y)
        path_distance(trees[[t]]$leaf_nodes[[x]], trees[[t]]$leaf_nodes[[y]])))
      dd <- between[leaf, leaf]
      dsum <- dsum + outer(s, s) * dd
    }
    prox <- ifelse(both > 0, same / both, NA)
    expect_equal(raw$proximity, packed(prox), info = sel)
    if (sel == "oob") expect_true(anyNA(raw$proximity))
    if (sel == "all") expect_equal(raw$proximity[cumsum(seq_len(n))], rep(1, n))
    expect_equal(raw$distance, packed(ifelse(both > 0, dsum / both, NA)), info = sel)
    expect_true(all(raw$distance >= 0 & raw$distance <= 1, na.rm = TRUE))
    # The same leaf gives 0 in every tree: a proximity of 1 means distance 0.
    expect_true(all(raw$distance[which(raw$proximity == 1)] == 0))
  }
})

test_that("forest weights reproduce the in-bag regression ensemble and rows sum to 1", {
  d <- veteran_data()
  n <- length(d$time)
  y <- data.frame(karno = as.double(d$x$karno))
  x <- d$x[, c("trt", "celltype", "diagtime", "age", "prior")]
  dd <- list(time = NULL, status = NULL, x = x)
  all <- grow_relations(dd, y = y, splitrule = 5L, optH = c("weight", "weight_inbag", "weight_oob"))
  w <- t(matrix(all$weight, n, n))
  expect_equal(rowSums(w), rep(1, n))
  expect_equal(drop(w %*% y$karno), all$allEnsbRGR)
  # Out-of-bag rows: only the trees that left the case out weigh it; a
  # case in every sample has an NA row.
  oob <- grow_relations(dd, ntree = 3L, y = y, splitrule = 5L, optH = c("weight", "weight_oob"))
  w <- t(matrix(oob$weight, n, n))
  never <- rowSums(matrix(oob$bootMembership, n) == 0) == 0
  expect_true(any(never))
  expect_true(all(is.na(w[never, ])))
  expect_equal(rowSums(w[!never, ]), rep(1, sum(!never)))
  expect_equal(drop(w[!never, ] %*% y$karno), oob$oobEnsbRGR[!never])
})

test_that("variables used, case depth and split depth match the forest record", {
  d <- veteran_data()
  n <- length(d$time)
  p <- ncol(d$x)
  raw <- grow_relations(d, opt = c("varused_tree", "case_depth", "split_depth_tree"))
  ntree <- length(raw$leafCount)
  trees <- record_trees(raw)
  memb <- matrix(raw$nodeMembership, n)
  counts <- t(sapply(trees, function(t) tabulate(t$splits, p)))
  expect_equal(matrix(raw$varUsed, ntree, p, byrow = TRUE), unname(counts))
  depth <- sapply(seq_len(ntree), function(t) trees[[t]]$leaf_depth[memb[, t]])
  expect_equal(matrix(raw$caseDepth, n), depth)
  layers <- array(raw$splitDepth, c(n, p, ntree))
  for (t in seq_len(ntree)) {
    first <- t(sapply(trees[[t]]$leaf_vars[memb[, t]], function(v) match(seq_len(p), v)))
    first[is.na(first)] <- max(trees[[t]]$leaf_depth) + 1
    expect_equal(layers[, , t], first, info = t)
  }
  avg <- grow_relations(d, opt = c("varused_forest", "split_depth_avg"))
  expect_equal(avg$varUsed, colSums(counts))
  expect_equal(matrix(avg$splitDepth, n), apply(layers, c(1, 2), mean))
})

test_that("a tree of one node pairs every case at distance 0 and proximity 1", {
  d <- veteran_data()
  n <- length(d$time)
  raw <- grow_relations(d, ntree = 2L, nodedepth = 0L, opt = c("prox", "prox_inbag", "prox_oob", "split_depth_avg"),
                        optH = c("dist", "dist_inbag", "dist_oob"))
  expect_equal(raw$proximity, rep(1, n * (n + 1) / 2))
  expect_equal(raw$distance, rep(0, n * (n + 1) / 2))
  expect_equal(raw$splitDepth, rep(1, n * ncol(d$x)))
})

test_that("every relation and depth is the same on 1 and 2 threads", {
  d <- pbc_data()
  opt <- c("prox", "prox_oob", "varused_forest", "split_depth_avg", "case_depth")
  optH <- c("dist", "dist_inbag", "dist_oob", "weight", "weight_oob")
  one <- grow_relations(d, ntree = 20L, threads = 1L, opt = opt, optH = optH)
  two <- grow_relations(d, ntree = 20L, threads = 2L, opt = opt, optH = optH)
  for (k in c("proximity", "distance", "weight", "varUsed", "splitDepth", "caseDepth"))
    expect_identical(one[[k]], two[[k]], info = k)
})

test_that("a selection with neither type bit and an oversize triangle are refused before allocating", {
  d <- veteran_data()
  expect_error(capture.output(grow_relations(d, opt = "prox")), "Illegal updateProximity")
  expect_error(capture.output(grow_relations(d, optH = "dist")), "Illegal updateDistance")
  expect_error(capture.output(grow_relations(d, optH = "weight")), "Illegal updateWeight")
  # Enough cases that the triangle outgrows the machine's memory.
  bytes <- as.double(system("getconf _PHYS_PAGES", intern = TRUE)) * as.double(system("getconf PAGESIZE", intern = TRUE))
  n <- ceiling(sqrt(2 * bytes / 8)) + 10
  big <- list(time = rep(1:2, length.out = n), status = rep(1, n), x = data.frame(a = seq_len(n) %% 7))
  expect_error(capture.output(grow_relations(big, ntree = 1L, opt = c("prox", "prox_inbag", "prox_oob"))),
               "proximity output .* exceeds the memory")
})

test_that("bris_forest returns the relations as R objects and checks its options", {
  fit <- bris_forest(Species ~ ., data = iris, ntree = 30, threads = 1, seed = 3, proximity = TRUE,
                     distance = "oob", forest_weights = TRUE, var_used = "tree", split_depth = TRUE,
                     case_depth = TRUE)
  n <- nrow(iris)
  expect_true(isSymmetric(fit$proximity))
  expect_equal(dim(fit$proximity), c(n, n))
  expect_equal(unname(diag(fit$proximity)), rep(1, n))
  expect_true(isSymmetric(fit$distance))
  expect_equal(unname(rowSums(fit$forest_weights)), rep(1, n))
  expect_equal(dim(fit$var_used), c(30L, 4L))
  expect_equal(colnames(fit$split_depth), names(iris)[1:4])
  expect_equal(dim(fit$case_depth), c(n, 30L))
  md <- bris_min_depth(fit)
  expect_equal(md$splits[match(names(iris)[1:4], md$variable)], unname(colSums(fit$var_used)))
  expect_false(is.unsorted(md$min_depth))
  pdf(NULL)
  on.exit(dev.off())
  expect_equal(dim(plot_proximity(fit, iris$Species)), c(n, 2L))
  expect_silent(plot(md))
  expect_error(bris_forest(Species ~ ., data = iris, ntree = 2, proximity = "both"), "'proximity' must be")
  expect_error(bris_min_depth(bris_forest(Species ~ ., data = iris, ntree = 2, threads = 1)), "var_used")
  # The warning comes before anything is grown or allocated.
  big <- data.frame(y = rnorm(5001), x = rnorm(5001))
  warned <- tryCatch(bris_forest(y ~ x, data = big, ntree = 1, threads = 1, proximity = TRUE),
                     warning = conditionMessage)
  expect_match(warned, "proximity for 5001 cases")
})

test_that("predict() on the training cases gives the grown forest's relations", {
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 15, threads = 1, seed = 4,
                     proximity = TRUE, distance = TRUE, forest_weights = TRUE, case_depth = TRUE,
                     keep_terminal = TRUE)
  new <- survival::veteran
  p1 <- predict(fit, new, threads = 1, proximity = "training", distance = "new", forest_weights = TRUE,
                case_depth = TRUE)
  p2 <- predict(fit, new, threads = 2, proximity = "new", distance = "training")
  expect_equal(unname(p1$proximity), unname(fit$proximity))
  expect_equal(unname(p2$proximity), unname(fit$proximity))
  expect_equal(unname(p1$distance), unname(fit$distance))
  expect_equal(unname(p2$distance), unname(fit$distance))
  expect_equal(unname(p1$forest_weights), unname(fit$forest_weights))
  expect_equal(unname(p1$case_depth), unname(fit$case_depth))
  expect_equal(p1$mortality, predict(fit, new, threads = 1)$mortality)
  expect_error(predict(fit, new, proximity = "inbag"), "'proximity' must be")
})
