# Demonstration of the distance routine on a data set that ships with R.
x <- as.matrix(scale(datasets::USArrests))
n <- nrow(x)
res <- .Call(brisvane:::bv_tarnixDistance, 1L, n, ncol(x), x, 0L, NULL, NULL, -1L, 0L)
d <- res$distance
# Pairs come row by row over the strict lower triangle: (2,1), (3,1), (3,2), ...
pairs <- do.call(rbind, lapply(2:n, function(r) cbind(r, seq_len(r - 1))))
k <- which.min(d)
cat(sprintf("%d states, %d pairs; closest pair: %s and %s (distance %.3f)\n",
            n, length(d), rownames(x)[pairs[k, 1]], rownames(x)[pairs[k, 2]], d[k]))
cat(sprintf("agrees with dist(): %s\n",
            isTRUE(all.equal(sort(d), sort(as.vector(dist(x)))))))
