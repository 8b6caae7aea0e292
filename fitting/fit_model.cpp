#include "fitting/fit_model.h"

#include <cmath>

double ExpectedProportion(double ta, double tb) {
  const double growth = std::exp(tb - ta);
  // Beyond the double range exp(d)/(1+exp(d)) is inf/inf; its limit is 1.
  // The reverse direction then comes out 0 from the formula itself.
  if (std::isinf(growth)) return 1.0;
  return growth / (1.0 + growth);
}

void FillExpectedTable(const AminoAcidTable& TAI, PairTable& BigPAB) {
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) BigPAB[a][b] = (a == b) ? 0.0 : ExpectedProportion(TAI[a], TAI[b]);
}

double DScore(const ObservedTables& observed, const PairTable& BigPAB, const AminoAcidOrder& AAOrder) {
  const CountTable& NAB = observed.NAB;
  const PairTable& PAB = observed.PAB;
  double D = 0.0;
  for (int i = 1; i <= kNumAminoAcids; ++i) {
    for (int j = 1; j <= kNumAminoAcids; ++j) {
      const int a = AAOrder[i];
      const int b = AAOrder[j];
      if (a == b) continue;
      const double pab = PAB[a][b];
      const double pba = PAB[b][a];
      const double product = pab * pba;
      if (product > kDScoreTolerance) {
        // Observed both ways: the pair's G statistic over its total count.
        const int64_t total = int64_t{NAB[a][b]} + NAB[b][a];
        D = D + static_cast<double>(total) * (pab * std::log(pab / BigPAB[a][b]) + pba * std::log(pba / BigPAB[b][a]));
      } else if (product < kDScoreTolerance) {
        // Observed one way only: the term of the observed direction alone.
        if (pab > kDScoreTolerance) D = D + static_cast<double>(NAB[a][b]) * (pab * std::log(pab / BigPAB[a][b]));
        if (pba > kDScoreTolerance) D = D + static_cast<double>(NAB[b][a]) * (pba * std::log(pba / BigPAB[b][a]));
      }
    }
  }
  return D;
}

double DScoreOf(const ObservedTables& observed, const AminoAcidTable& TAI, const AminoAcidOrder& AAOrder) {
  PairTable BigPAB;
  FillExpectedTable(TAI, BigPAB);
  return DScore(observed, BigPAB, AAOrder);
}
