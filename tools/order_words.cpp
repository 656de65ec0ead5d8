// Orders dictionary words so that words used in similar places get nearby
// codes. A helper of tools/build_dictionaries.py, which compiles and runs it.
//
// Input (standard input, text):
//   N G
//   then N lines: tier weight groupA groupB nnz f1 v1 f2 v2 ...
// where tier is the code-length group the word must stay in (the order
// never moves a word to another tier), weight is how much its own context
// counts are trusted (0..1), groupA/groupB are back-off groups (for example
// words sharing a suffix, -1 for none; G groups in all) whose mean vector
// stands in for the rest, and (f, v) are the word's raw context counts.
//
// Output (standard output): the N word numbers in their new order, one a
// line; words of tier 0 first, then tier 1, and so on.
//
// Method: each word's counts become a unit vector (square roots of its
// relative counts), blended with its back-off groups' mean vectors, and are
// projected to kDims dimensions with a fixed pseudo-random sign matrix.
// Each tier is then ordered along the bit tree of its codes (the codes are
// consecutive, so a tier's words take the code numbers in input order from
// the first code of the tier): wherever the codes of a node part at a bit,
// the node's words are split by their projection on the node's principal
// direction (power iteration) into two sides of the sizes of the two code
// ranges, the side nearer to the words placed before going first. Words
// sharing a long code prefix are so similar at every scale.
//
// Everything is deterministic: fixed seeds, fixed summation order, and
// sorts with explicit tie-breaks. Compile without -ffast-math and with
// -ffp-contract=off so every platform computes the same doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDims = 96;
constexpr int kPowerIterations = 12;

uint64_t splitmix(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct Word {
  int tier = 0;
  double weight = 0;
  int groupA = -1, groupB = -1;
  std::vector<std::pair<int, double>> counts;
  std::vector<double> vec;  // kDims
};

// Sign of the projection matrix entry (feature, dimension), from a hash.
double sign(int feature, int dim) {
  uint64_t s = static_cast<uint64_t>(feature) * 1000003ull + static_cast<uint64_t>(dim) * 7919ull + 12345ull;
  return (splitmix(s) >> 63) ? 1.0 : -1.0;
}

// Unit vector of square-rooted relative counts, projected.
std::vector<double> project(const std::vector<std::pair<int, double>>& counts) {
  std::vector<double> v(kDims, 0.0);
  double total = 0;
  for (const auto& fc : counts) total += fc.second;
  if (total <= 0) return v;
  for (const auto& fc : counts) {
    double x = std::sqrt(fc.second / total);
    for (int d = 0; d < kDims; d++) v[d] += x * sign(fc.first, d);
  }
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  if (norm > 0)
    for (double& x : v) x /= norm;
  return v;
}

void normalize(std::vector<double>& v) {
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  if (norm > 0)
    for (double& x : v) x /= norm;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (int d = 0; d < kDims; d++) s += a[d] * b[d];
  return s;
}

// Code bytes of a code number: ranks of the one-, two- and three-byte forms,
// as the bytes 0x80 + rank they are written with.
std::vector<int> codeBytes(int c) {
  if (c < 80) return {0x80 + c};
  if (c < 3920) return {0x80 + 80 + (c - 80) / 80, 0x80 + (c - 80) % 80};
  int t = c - 3920;
  return {0x80 + 112 + t / 2560, 0x80 + 80 + (t % 2560) / 80, 0x80 + t % 80};
}

// Bit `depth` (0 = most significant bit of the first byte) of a code.
int codeBit(int c, int depth) {
  std::vector<int> b = codeBytes(c);
  int byte = depth / 8;
  if (byte >= static_cast<int>(b.size())) return -1;
  return (b[byte] >> (7 - depth % 8)) & 1;
}

// Splits ids[lo, hi) along the principal direction so that the first
// `split` ids are one side; the side resembling `before` goes first when
// `orient` is set (both sides then have the size they had).
void splitNode(std::vector<Word>& words, std::vector<int>& ids, size_t lo, size_t hi, size_t split,
               const std::vector<double>& before, bool& swapped) {
  size_t n = hi - lo;
  std::vector<double> mean(kDims, 0.0);
  for (size_t i = lo; i < hi; i++)
    for (int d = 0; d < kDims; d++) mean[d] += words[ids[i]].vec[d];
  for (double& x : mean) x /= static_cast<double>(n);

  // Principal direction of the centred vectors by power iteration.
  std::vector<double> dir(kDims);
  uint64_t seed = 0x5EEDull + n;
  for (int d = 0; d < kDims; d++) dir[d] = static_cast<double>(splitmix(seed) >> 11) / 9007199254740992.0 - 0.5;
  normalize(dir);
  std::vector<double> next(kDims);
  for (int it = 0; it < kPowerIterations; it++) {
    std::fill(next.begin(), next.end(), 0.0);
    for (size_t i = lo; i < hi; i++) {
      const std::vector<double>& v = words[ids[i]].vec;
      double p = 0;
      for (int d = 0; d < kDims; d++) p += (v[d] - mean[d]) * dir[d];
      for (int d = 0; d < kDims; d++) next[d] += p * (v[d] - mean[d]);
    }
    normalize(next);
    dir = next;
  }

  std::vector<std::pair<double, int>> keyed;
  keyed.reserve(n);
  for (size_t i = lo; i < hi; i++) {
    const std::vector<double>& v = words[ids[i]].vec;
    double p = 0;
    for (int d = 0; d < kDims; d++) p += (v[d] - mean[d]) * dir[d];
    keyed.push_back({p, ids[i]});
  }
  std::sort(keyed.begin(), keyed.end());
  // Two candidate splits: the lowest `split` projections first, or the
  // highest; keep the one whose first side resembles `before` more.
  std::vector<double> low(kDims, 0.0), high(kDims, 0.0);
  for (size_t i = 0; i < split; i++)
    for (int d = 0; d < kDims; d++) low[d] += words[keyed[i].second].vec[d];
  for (size_t i = n - split; i < n; i++)
    for (int d = 0; d < kDims; d++) high[d] += words[keyed[i].second].vec[d];
  swapped = dot(high, before) > dot(low, before);
  if (swapped) std::reverse(keyed.begin(), keyed.end());
  for (size_t i = 0; i < n; i++) ids[lo + i] = keyed[i].second;
}

// Orders ids[lo, hi), which take the codes firstCode + 0 .. + (hi - lo - 1),
// along the bit tree of those codes: wherever the codes of the node part at
// a bit, the words are split into the two sides at that point.
void orderByCodeTree(std::vector<Word>& words, std::vector<int>& ids, size_t lo, size_t hi, int firstCode,
                     int depth, const std::vector<double>& before) {
  size_t n = hi - lo;
  if (n <= 1) return;
  int c0 = firstCode + static_cast<int>(lo);
  int c1 = firstCode + static_cast<int>(hi) - 1;
  // Deepest shared bit prefix: the first bit where the first and last codes
  // differ (codes are in bit-lexicographic order).
  while (codeBit(c0, depth) == codeBit(c1, depth)) depth++;
  size_t split = 0;
  while (codeBit(c0 + static_cast<int>(split), depth) == codeBit(c0, depth)) split++;
  bool swapped = false;
  splitNode(words, ids, lo, hi, split, before, swapped);
  std::vector<double> firstMean(kDims, 0.0);
  for (size_t i = lo; i < lo + split; i++)
    for (int d = 0; d < kDims; d++) firstMean[d] += words[ids[i]].vec[d] / static_cast<double>(split);
  orderByCodeTree(words, ids, lo, lo + split, firstCode, depth + 1, before);
  orderByCodeTree(words, ids, lo + split, hi, firstCode, depth + 1, firstMean);
}

}  // namespace

int main() {
  int n = 0, groups = 0;
  if (std::scanf("%d %d", &n, &groups) != 2 || n <= 0) return 1;
  std::vector<Word> words(n);
  for (Word& w : words) {
    int nnz = 0;
    if (std::scanf("%d %lf %d %d %d", &w.tier, &w.weight, &w.groupA, &w.groupB, &nnz) != 5) return 1;
    w.counts.resize(nnz);
    for (auto& fc : w.counts)
      if (std::scanf("%d %lf", &fc.first, &fc.second) != 2) return 1;
  }

  // Own vectors, then the groups' means from the words that have counts.
  std::vector<std::vector<double>> own(n);
  std::vector<std::vector<double>> groupSum(groups, std::vector<double>(kDims, 0.0));
  for (int i = 0; i < n; i++) {
    own[i] = project(words[i].counts);
    for (int g : {words[i].groupA, words[i].groupB}) {
      if (g < 0 || words[i].weight <= 0) continue;
      for (int d = 0; d < kDims; d++) groupSum[g][d] += words[i].weight * own[i][d];
    }
  }
  for (auto& g : groupSum) normalize(g);
  for (int i = 0; i < n; i++) {
    Word& w = words[i];
    w.vec.assign(kDims, 0.0);
    double rest = 1.0 - w.weight;
    for (int d = 0; d < kDims; d++) {
      double backoff = 0;
      if (w.groupA >= 0) backoff += 0.6 * groupSum[w.groupA][d];
      if (w.groupB >= 0) backoff += 0.4 * groupSum[w.groupB][d];
      w.vec[d] = w.weight * own[i][d] + rest * backoff;
    }
    normalize(w.vec);
  }

  int tiers = 0;
  for (const Word& w : words) tiers = std::max(tiers, w.tier + 1);
  std::vector<double> before(kDims, 0.0);
  int firstCode = 0;
  for (int t = 0; t < tiers; t++) {
    std::vector<int> ids;
    for (int i = 0; i < n; i++)
      if (words[i].tier == t) ids.push_back(i);
    orderByCodeTree(words, ids, 0, ids.size(), firstCode, 0, before);
    for (int id : ids) std::printf("%d\n", id);
    firstCode += static_cast<int>(ids.size());
  }
  return 0;
}
