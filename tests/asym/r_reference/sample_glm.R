# Reference values for test_logit_model.py, computed once with R's glm:
#   Rscript tests/asym/r_reference/sample_glm.R > tests/asym/r_reference/sample_glm.json
# (run from the repository's root). The model: for every observed pair a < b
# among the amino acids whose indices the sample bounds (all but M, which is
# never gained), n_ab of N_ab ~ Binomial, logit = index(b) - index(a).
lines <- readLines("tests/e2e/golden/tessivar_sample.matrix.txt")[-(1:2)]
letters20 <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
counts <- t(sapply(lines, function(line) as.numeric(strsplit(trimws(line), " +")[[1]][-1])))
dimnames(counts) <- list(letters20, letters20)
members <- setdiff(letters20, "M")
k <- length(members)
rows <- list()
for (i in 1:(k - 1)) for (j in (i + 1):k) {
  a <- members[i]; b <- members[j]
  if (counts[a, b] + counts[b, a] > 0) rows[[length(rows) + 1]] <- c(i, j, counts[a, b], counts[b, a])
}
pairs <- do.call(rbind, rows)
X <- matrix(0, nrow(pairs), k)
X[cbind(1:nrow(pairs), pairs[, 2])] <- 1
X[cbind(1:nrow(pairs), pairs[, 1])] <- -1
X <- X[, -k]                      # the last member's index held at 0
y <- cbind(pairs[, 3], pairs[, 4])
free <- glm(y ~ 0 + X, family = binomial)
equal <- glm(y ~ 0 + offset(rep(0, nrow(y))), family = binomial)
centring <- (diag(k) - 1 / k) %*% rbind(diag(k - 1), 0)
profile_limits <- function(letter) {
  contrast <- centring[match(letter, members), ]
  along <- X %*% contrast / sum(contrast^2)
  reduced <- X %*% qr.Q(qr(matrix(contrast)), complete = TRUE)[, -1]
  estimate <- sum(contrast * coef(free))
  excess <- function(psi) {
    fit <- glm(y ~ 0 + reduced + offset(psi * along), family = binomial,
               control = glm.control(epsilon = 1e-12, maxit = 100))
    deviance(fit) - deviance(free) - qchisq(0.95, 1)
  }
  c(uniroot(excess, c(estimate - 10, estimate), tol = 1e-10)$root,
    uniroot(excess, c(estimate, estimate + 10), tol = 1e-10)$root)
}
limits <- lapply(c("A", "L", "W"), profile_limits)
cat(sprintf('{"deviance": %.10f, "equal_indices": %.10f, "equal_indices_df": %d,\n',
            deviance(free), deviance(equal) - deviance(free), k - 1))
cat(sprintf(' "profile": {"A": [%.10f, %.10f], "L": [%.10f, %.10f], "W": [%.10f, %.10f]}}\n',
            limits[[1]][1], limits[[1]][2], limits[[2]][1], limits[[2]][2],
            limits[[3]][1], limits[[3]][2]))
