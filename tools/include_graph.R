# Prints which source folders include headers of which others, and the
# cycles among them.  Run from the package root: Rscript tools/include_graph.R
# Exits with status 1 when the graph has a cycle.
files <- list.files("src", pattern = "\\.(cpp|h)$", recursive = TRUE, full.names = TRUE)
folder <- function(path) sub("^src/", "", dirname(path))
edges <- unique(do.call(rbind, lapply(files, function(f) {
  inc <- regmatches(readLines(f, warn = FALSE),
                    regexpr('^\\s*#\\s*include\\s+"[^"]+"', readLines(f, warn = FALSE)))
  inc <- sub('^\\s*#\\s*include\\s+"([^"]+)"', "\\1", inc)
  inc <- inc[file.exists(file.path("src", inc))]
  to <- dirname(inc)
  to <- to[to != folder(f)]
  if (length(to)) data.frame(from = folder(f), to = to) else NULL
})))
edges <- edges[order(edges$from, edges$to), ]
counts <- table(paste(edges$from, "->", edges$to))
for (from in unique(edges$from)) cat(sprintf("%-20s -> %s\n", from, paste(edges$to[edges$from == from], collapse = ", ")))

# Cycles: strongly connected components of more than one folder.
nodes <- sort(unique(c(edges$from, edges$to)))
reach <- function(start) {
  seen <- start; frontier <- start
  while (length(frontier)) {
    nxt <- setdiff(edges$to[edges$from %in% frontier], seen)
    seen <- c(seen, nxt); frontier <- nxt
  }
  seen
}
r <- lapply(setNames(nodes, nodes), reach)
comp <- unique(lapply(nodes, function(a) sort(nodes[vapply(nodes, function(b) b %in% r[[a]] && a %in% r[[b]], TRUE)])))
cycles <- Filter(function(cmp) length(cmp) > 1, comp)
if (length(cycles)) {
  cat("\ncycles:\n")
  for (cmp in cycles) cat("  ", paste(cmp, collapse = " <-> "), "\n")
  quit(status = 1)
}
cat("\nno cycle\n")
