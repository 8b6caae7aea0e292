#include "tally/asymmetry_tests.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/failure.h"

namespace {

// ln Q(x) for the chi-square distribution with one degree of freedom,
// Q(x) = erfc(sqrt(x / 2)), on three grids: x = 0..10 by 0.1 (entries 0..100),
// 11..100 by 1 (101..190) and 110..500 by 10 (191..230). The values are fixed
// constants, kept digit for digit rather than recomputed: they agree with
// ln Q to about 1E-7, not to every digit (entry 10 is -1.147873503 where
// ln Q(1) is -1.1478744645), and the reported probabilities follow them.
constexpr std::array<double, 231> kLogChiTail = {
    // x = 0 to 0.9
    0.0, -0.285245531, -0.423546323, -0.538055647, -0.640385376, -0.735011126, -0.824217529, -0.909355598,
    -0.991301572, -1.070661426,
    // x = 1 to 1.9
    -1.147873503, -1.223269975, -1.297105078, -1.369581297, -1.440861504, -1.511080144, -1.580348535,
    -1.648760639, -1.716396445, -1.78332488,
    // x = 2 to 2.9
    -1.849605143, -1.915289392, -1.980423497, -2.045047505, -2.109197646, -2.172905679, -2.236200706,
    -2.299108349, -2.361652416, -2.423854038,
    // x = 3 to 3.9
    -2.485732506, -2.547305872, -2.608590238, -2.669600561, -2.730350508, -2.79085306, -2.85111986,
    -2.911161841, -2.970989053, -3.03061121,
    // x = 4 to 4.9
    -3.090037008, -3.149274702, -3.208332022, -3.267216099, -3.325933986, -3.384491948, -3.442896009,
    -3.501151854, -3.559264843, -3.617240048,
    // x = 5 to 5.9
    -3.675082263, -3.732795941, -3.790385584, -3.847855176, -3.905208603, -3.962449557, -4.019581556,
    -4.076607948, -4.133531929, -4.190356544,
    // x = 6 to 6.9
    -4.247084616, -4.303719111, -4.360262591, -4.4167176, -4.473086576, -4.529371854, -4.585575675,
    -4.641700187, -4.697747454, -4.753719458,
    // x = 7 to 7.9
    -4.809618104, -4.865445223, -4.92120258, -4.976891871, -5.032514731, -5.088072668, -5.143567341,
    -5.199000142, -5.254372484, -5.309685734,
    // x = 8 to 8.9
    -5.364941208, -5.420140182, -5.475283886, -5.530373513, -5.585410213, -5.640395103, -5.695329261,
    -5.750213735, -5.805049535, -5.859837646,
    // x = 9 to 9.9
    -5.914579018, -5.969274575, -6.023925212, -6.0785318, -6.133095181, -6.187616176, -6.242095581,
    -6.296534118, -6.350932644, -6.405291835,
    // x = 10
    -6.459612403,
    // x = 11 to 20
    -7.000837153, -7.538856708, -8.07414018, -8.607059703, -9.137915728, -9.666954294, -10.19437961,
    -10.72036304, -11.24504985, -11.76856426,
    // x = 21 to 30
    -12.29101336, -12.8124901, -13.33307577, -13.85284176, -14.37185121, -14.89016018, -15.40781871,
    -15.92487165, -16.44135932, -16.95731816,
    // x = 31 to 40
    -17.47278115, -17.98777831, -18.50233697, -19.01648214, -19.53023672, -20.04362177, -20.55665669,
    -21.06935938, -21.58174639, -22.09383308,
    // x = 41 to 50
    -22.60563371, -23.11716152, -23.62842888, -24.13944733, -24.65022764, -25.16077991, -25.67111361,
    -26.18123763, -26.69116032, -27.20088954,
    // x = 51 to 60
    -27.71043272, -28.21979684, -28.72898851, -29.23801398, -29.74687915, -30.25558964, -30.76415075,
    -31.27256753, -31.78084477, -32.28898703,
    // x = 61 to 70
    -32.79699865, -33.30488375, -33.81264627, -34.32028998, -34.82781845, -35.33523512, -35.84254326,
    -36.34974601, -36.85684636, -37.36384718,
    // x = 71 to 80
    -37.87075124, -38.37756117, -38.88427951, -39.39090869, -39.89745104, -40.40390882, -40.91028419,
    -41.41657922, -41.92279591, -42.4289362,
    // x = 81 to 90
    -42.93500193, -43.44099491, -43.94691685, -44.45276941, -44.95855422, -45.46427282, -45.9699267,
    -46.47551733, -46.98104609, -47.48651435,
    // x = 91 to 100
    -47.99192342, -48.49727456, -49.00256899, -49.50780793, -50.0129925, -50.51812384, -51.02320302,
    -51.52823109, -52.03320908, -52.53813797,
    // x = 110 to 200
    -57.58492454, -62.62770369, -67.66710828, -72.70363215, -77.73766805, -82.76953349, -87.79948883,
    -92.82775021, -97.85449903, -102.879889,
    // x = 210 to 300
    -107.9040516, -112.9271, -117.9491326, -122.9702349, -127.9904826, -133.009942, -138.0286724,
    -143.0467262, -148.0641509, -153.0809886,
    // x = 310 to 400
    -158.0972777, -163.1130528, -168.1283454, -173.143184, -178.1575949, -183.1716021, -188.1852275,
    -193.1984915, -198.2114126, -203.2240082,
    // x = 410 to 500
    -208.2362943, -213.2482857, -218.2599962, -223.2714387, -228.2826252, -233.2935668, -238.3042742,
    -243.314757, -248.3250246, -253.3350855,
};

constexpr int kLastEntry = 230;

}  // namespace

double GTest(int32_t x, int32_t y) {
  const double a = x;
  const double b = y;
  const double expected = (a + b) / 2;
  double g = 0;
  if (a > 0 && b > 0) {
    g = 2 * (a * std::log(a / expected) + b * std::log(b / expected));
    // Williams' correction (Williams 1976; Sokal & Rohlf, Biometry):
    // q = 1 + (a^2 - 1) / (6 n v) for a classes and v = a - 1 degrees of
    // freedom, which for a = 2 is 1 + 1 / (2 n).
    g = g / (1 + 1 / (2 * (a + b)));
  } else if (a > 0) {
    g = 2 * (a * std::log(a / expected));
  } else if (b > 0) {
    g = 2 * (b * std::log(b / expected));
  }
  return g;
}

double ChiProb(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return 1.0;  // no statistic lies below 0; treat it as no evidence at all
  double chi;
  if (x <= 10) {
    chi = x * 10;
  } else if (x <= 100) {
    chi = x + 90;
  } else {
    chi = (x - 100) / 10 + 190;
  }
  // Beyond 500 the last segment is carried on (a weight above 1) rather than
  // cut off: ln Q is close to a straight line there, its slope tending to -1/2.
  const int entry = x > 500 ? kLastEntry - 1 : static_cast<int>(chi);
  const double weight = chi - entry;
  // Linear in ln Q, not in Q: the tail falls off exponentially, so this keeps
  // the relative error small over the whole range. On a grid point the weight
  // is 0 and the next entry is not needed (x = 500 is the last entry).
  if (weight == 0) return std::exp(kLogChiTail[entry]);
  return std::exp(kLogChiTail[entry] - weight * (kLogChiTail[entry] - kLogChiTail[entry + 1]));
}

double Binomial(int32_t x, int32_t y) {
  const int32_t n = CheckedAdd(x, y);
  // The 16-bit counters cannot reach a larger total (and the products would
  // overflow a double long before); the report never asks for one.
  if (n > INT16_MAX) return std::numeric_limits<double>::quiet_NaN();
  const int16_t lesser = std::min(static_cast<int16_t>(x), static_cast<int16_t>(y));
  const int16_t greater = std::max(static_cast<int16_t>(x), static_cast<int16_t>(y));

  double sum = RaiseTo(0.5, n);  // the term for k = 0
  if (lesser == greater) {
    sum = 0.5;  // the two tails meet: the probability is exactly 1
  } else if (lesser > 0) {
    // Sum of C(n, k) 0.5^n for k = 1..lesser, the binomial coefficient formed
    // as n (n-1) ... (n-k+1) / k!. The counters are 16-bit and each loop runs
    // up to and including its bound without stepping past it, so a bound of
    // 32767 ends the loop instead of wrapping.
    for (int16_t k = 1;; ++k) {
      const double binom = RaiseTo(0.5, k) * RaiseTo(0.5, n - k);
      double top = 1.0;
      for (int16_t factor = static_cast<int16_t>(n - k + 1);; ++factor) {
        top = top * factor;
        if (factor == n) break;
      }
      double bottom = 1.0;
      for (int16_t factor = 1;; ++factor) {
        bottom = bottom * factor;
        if (factor == k) break;
      }
      sum = sum + (top / bottom) * binom;
      if (k == lesser) break;
    }
  }
  return 2 * sum;
}

double RaiseTo(double x, double y) { return std::exp(y * std::log(x)); }
