// Orders dictionary words so that words used in similar places get codes
// with long shared bit prefixes. A helper of tools/build_dictionaries.py,
// which compiles and runs it.
//
// Input (standard input, text):
//   N G
//   then N lines: tier trust groupA groupB nnz f1 v1 f2 v2 ...
// tier: the words of tier t take the codes after those of tiers 0..t-1, in
//   the order this program gives them (tiers are the code lengths: a word
//   never moves to another tier);
// trust: how much the word's own context counts are believed (0..1);
// groupA, groupB: back-off groups (words sharing an ending; -1 for none, G
//   groups in all) whose mean vector stands in for the untrusted part;
// (f, v): the word's context counts.
//
// Options: -far F (required): feature numbers from F on count the tokens
//   two places away (below F, 2k + side for one place away; side 0 left,
//   1 right); -scale FILE: N numbers, the weight of each word's counts in
//   the exchange objective (default 1); -seed S: added to the embedding's
//   seed; -objective: print the order's objective (below) as a first line.
//
// Output (standard output): the N word numbers in code order, one a line.
//
// Method.
// 1. Vectors: the positive pointwise mutual information of words and
//    context features (context frequencies smoothed with the power 0.75) is
//    reduced to kDims dimensions by a truncated SVD (subspace iteration;
//    right-side features weigh kRightWeight times as much as left ones);
//    each word's row is blended with its back-off groups' means by its
//    trust and normalised.
// 2. Order, tier by tier: the tier's codes form a binary tree (the bits of
//    their bytes, most significant first). Starting at the root with all of
//    the tier's words, wherever the codes of a node part at a bit, the
//    node's words are sorted by a key (their projection on the node's
//    principal direction, refined by a few rounds of two-means with the
//    sides' sizes held) and the first ones go to the side holding as many
//    codes. The side that resembles the words placed just before goes
//    first. Then pairs of words trade sides while that raises the mutual
//    information between the side and the words' neighbour tokens (one and
//    two places to the left and, at half weight, to the right), counted
//    over their Brown occurrences weighted by -scale; words with fewer than
//    kExchangeMinExamples examples keep their side. This is what a bitwise
//    model with word contexts gains from: the side bit is predictable from
//    the word before. (Ordering all tiers in one tree, so that two- and
//    three-byte codes sharing a first byte hold alike words, and weighting
//    words by frequency in the split, both measured worse.)
// 3. Objective (-objective): the same weighted mutual information between
//    the first code byte and the neighbour tokens, over all words. The
//    top splits depend on the embedding's random start, and orders with a
//    higher objective compressed better, so the builder runs several seeds
//    and keeps the best.
//
// Everything is deterministic: fixed seeds, fixed summation order, sorts
// with explicit tie-breaks. Compile without -ffast-math and with
// -ffp-contract=off so every platform computes the same doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDims = 96;

constexpr int kMeansRounds = 3;
constexpr int kPowerIterations = 12;
constexpr int kSvdIterations = 8;

// Exchange refinement (see step 2).
constexpr double kExchangeMinExamples = 10;  // examples a word needs to take part
constexpr int kExchangePasses = 6;
// Weights of the context kinds in the exchange objective: one token to the
// left, to the right, two to the left, two to the right (the counts of the
// far kinds arrive already halved).
constexpr double kKindWeight[4] = {1, 0.5, 1, 0.5};
constexpr double kRightWeight = 1.5;  // weight of right-side features in the embedding

int gFar = -1;          // first far-context feature number (-far)
int gFeatures = 0;      // feature numbers in use
uint64_t gSeed = 0;     // added to the embedding's seed (-seed)

using Vec = std::vector<double>;

uint64_t splitmix(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double uniform(uint64_t& state) { return static_cast<double>(splitmix(state) >> 11) / 9007199254740992.0 - 0.5; }

struct Word {
  int tier = 0;
  double trust = 0;
  int groupA = -1, groupB = -1;
  std::vector<std::pair<int, double>> counts;
  double examples = 0;
  double scale = 1;  // weight of the word's occurrences in the exchange objective
  Vec vec;
};

void normalize(Vec& v) {
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  if (norm > 0)
    for (double& x : v) x /= norm;
}

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (size_t d = 0; d < a.size(); d++) s += a[d] * b[d];
  return s;
}

// The kind of a feature: 0 left-1, 1 right-1, 2 left-2, 3 right-2.
int featureKind(int f) { return f < gFar ? f % 2 : 2 + (f - gFar) % 2; }

// Step 1: PPMI rows reduced by subspace iteration; zero rows for words
// without counts.
std::vector<Vec> embed(const std::vector<Word>& words) {
  const size_t n = words.size();
  int features = 0;
  for (const Word& w : words)
    for (const auto& fc : w.counts) features = std::max(features, fc.first + 1);
  Vec rowSum(n, 0.0), colSum(features, 0.0);
  double total = 0;
  for (size_t i = 0; i < n; i++)
    for (const auto& fc : words[i].counts) {
      rowSum[i] += fc.second;
      colSum[fc.first] += fc.second;
      total += fc.second;
    }
  Vec colP(features, 0.0);
  double smoothed = 0;
  for (int f = 0; f < features; f++) smoothed += std::pow(colSum[f], 0.75);
  for (int f = 0; f < features; f++) colP[f] = std::pow(colSum[f], 0.75) / smoothed;
  std::vector<std::vector<std::pair<int, double>>> rows(n);
  for (size_t i = 0; i < n; i++)
    for (const auto& fc : words[i].counts) {
      double pmi = std::log((fc.second / total) / ((rowSum[i] / total) * colP[fc.first]));
      if (featureKind(fc.first) % 2 == 1) pmi *= kRightWeight;
      if (pmi > 0) rows[i].push_back({fc.first, pmi});
    }

  std::vector<Vec> q(n, Vec(kDims));
  uint64_t seed = 0xC0FFEEull + gSeed;
  for (auto& row : q)
    for (double& x : row) x = uniform(seed);
  Vec sigma(kDims, 0.0);
  std::vector<Vec> z(features, Vec(kDims));
  for (int it = 0; it < kSvdIterations; it++) {
    for (auto& row : z) std::fill(row.begin(), row.end(), 0.0);
    for (size_t i = 0; i < n; i++)
      for (const auto& fv : rows[i])
        for (int d = 0; d < kDims; d++) z[fv.first][d] += fv.second * q[i][d];
    for (size_t i = 0; i < n; i++) {
      std::fill(q[i].begin(), q[i].end(), 0.0);
      for (const auto& fv : rows[i])
        for (int d = 0; d < kDims; d++) q[i][d] += fv.second * z[fv.first][d];
    }
    // Modified Gram-Schmidt over the columns; a column's norm is the square
    // of its singular value, since it held M M^T times a unit vector.
    for (int d = 0; d < kDims; d++) {
      for (int e = 0; e < d; e++) {
        double p = 0;
        for (size_t i = 0; i < n; i++) p += q[i][d] * q[i][e];
        for (size_t i = 0; i < n; i++) q[i][d] -= p * q[i][e];
      }
      double norm = 0;
      for (size_t i = 0; i < n; i++) norm += q[i][d] * q[i][d];
      norm = std::sqrt(norm);
      sigma[d] = std::sqrt(norm);
      if (norm > 0)
        for (size_t i = 0; i < n; i++) q[i][d] /= norm;
    }
  }
  for (size_t i = 0; i < n; i++) {
    for (int d = 0; d < kDims; d++) q[i][d] *= std::sqrt(sigma[d]);
    if (rows[i].empty()) std::fill(q[i].begin(), q[i].end(), 0.0);
    normalize(q[i]);
  }
  return q;
}

// Code bytes of a code number (one, two or three bytes 0x80 + rank).
std::vector<int> codeBytes(int c) {
  if (c < 80) return {0x80 + c};
  if (c < 3920) return {0x80 + 80 + (c - 80) / 80, 0x80 + (c - 80) % 80};
  int t = c - 3920;
  return {0x80 + 112 + t / 2560, 0x80 + 80 + (t % 2560) / 80, 0x80 + t % 80};
}

// Bit `depth` of a code (0 = most significant bit of its first byte), or
// -1 past its end.
int codeBit(int c, int depth) {
  std::vector<int> b = codeBytes(c);
  size_t byte = static_cast<size_t>(depth / 8);
  if (byte >= b.size()) return -1;
  return (b[byte] >> (7 - depth % 8)) & 1;
}

Vec mean(const std::vector<Word>& words, const std::vector<int>& ids, size_t lo, size_t hi) {
  Vec m(kDims, 0.0);
  for (size_t i = lo; i < hi; i++)
    for (int d = 0; d < kDims; d++) m[d] += words[ids[i]].vec[d];
  if (hi > lo)
    for (double& x : m) x /= static_cast<double>(hi - lo);
  return m;
}

// Principal direction of the node's centred vectors, by power iteration.
Vec principalDirection(const std::vector<Word>& words, const std::vector<int>& ids, size_t lo, size_t hi,
                       const Vec& centre) {
  Vec dir(kDims);
  uint64_t seed = 0x5EEDull + (hi - lo);
  for (double& x : dir) x = uniform(seed);
  normalize(dir);
  Vec next(kDims);
  for (int it = 0; it < kPowerIterations; it++) {
    std::fill(next.begin(), next.end(), 0.0);
    for (size_t i = lo; i < hi; i++) {
      const Vec& v = words[ids[i]].vec;
      double p = 0;
      for (int d = 0; d < kDims; d++) p += (v[d] - centre[d]) * dir[d];
      for (int d = 0; d < kDims; d++) next[d] += p * (v[d] - centre[d]);
    }
    normalize(next);
    dir = next;
  }
  return dir;
}


// F(x) = x log x.
inline double xlogx(double x) { return x > 0 ? x * std::log(x) : 0.0; }


// Exchange refinement of a split: ids[lo, lo+split) take one bit value,
// ids[lo+split, hi) the other. Pairs of words swap sides while that raises
// the weighted mutual information between the side and the words' context
// tokens (over their Brown occurrences). Words with few examples keep the
// side the embedding gave them.
struct Side {
  std::vector<double> n;   // per feature, weighted count
  double total[4] = {0, 0, 0, 0};
};

double moveGain(const Word& w, const Side& from, const Side& to) {
  double g = 0;
  double sub[4] = {0, 0, 0, 0};
  for (const auto& fc : w.counts) {
    int k = featureKind(fc.first);
    double wt = kKindWeight[k];
    if (wt == 0) continue;
    double c = fc.second * w.scale;
    double a = from.n[fc.first], b = to.n[fc.first];
    g += wt * (xlogx(a - c) - xlogx(a) + xlogx(b + c) - xlogx(b));
    sub[k] += c;
  }
  for (int k = 0; k < 4; k++)
    if (kKindWeight[k] != 0 && sub[k] != 0)
      g -= kKindWeight[k] * (xlogx(from.total[k] - sub[k]) - xlogx(from.total[k]) + xlogx(to.total[k] + sub[k]) -
                         xlogx(to.total[k]));
  return g;
}

void applyMove(const Word& w, Side& from, Side& to) {
  for (const auto& fc : w.counts) {
    int k = featureKind(fc.first);
    double c = fc.second * w.scale;
    from.n[fc.first] -= c;
    to.n[fc.first] += c;
    from.total[k] -= c;
    to.total[k] += c;
  }
}

void exchangeRefine(const std::vector<Word>& words, std::vector<int>& ids, size_t lo, size_t hi, size_t split,
                    int features) {
  Side side[2];
  for (Side& s : side) s.n.assign(features, 0.0);
  for (size_t i = lo; i < hi; i++) {
    Side& s = side[i < lo + split ? 0 : 1];
    for (const auto& fc : words[ids[i]].counts) {
      s.n[fc.first] += fc.second * words[ids[i]].scale;
      s.total[featureKind(fc.first)] += fc.second * words[ids[i]].scale;
    }
  }
  std::vector<int> member[2];
  for (size_t i = lo; i < hi; i++) member[i < lo + split ? 0 : 1].push_back(ids[i]);
  for (int pass = 0; pass < kExchangePasses; pass++) {
    std::vector<std::pair<double, int>> cand[2];
    for (int s = 0; s < 2; s++)
      for (size_t j = 0; j < member[s].size(); j++) {
        const Word& w = words[member[s][j]];
        if (w.examples < kExchangeMinExamples) continue;
        cand[s].push_back({moveGain(w, side[s], side[1 - s]), static_cast<int>(j)});
      }
    for (auto& c : cand)
      std::sort(c.begin(), c.end(), [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
    size_t m = std::min(cand[0].size(), cand[1].size());
    int swaps = 0;
    for (size_t k = 0; k < m; k++) {
      if (cand[0][k].first + cand[1][k].first <= 0) break;
      int j0 = cand[0][k].second, j1 = cand[1][k].second;
      const Word& a = words[member[0][j0]];
      const Word& b = words[member[1][j1]];
      double g = moveGain(a, side[0], side[1]);
      applyMove(a, side[0], side[1]);
      g += moveGain(b, side[1], side[0]);
      if (g > 1e-9) {
        applyMove(b, side[1], side[0]);
        std::swap(member[0][j0], member[1][j1]);
        swaps++;
      } else {
        applyMove(a, side[1], side[0]);
      }
    }
    if (swaps == 0) break;
  }
  size_t i = lo;
  for (int s = 0; s < 2; s++)
    for (int id : member[s]) ids[i++] = id;
}

// Sorts ids[lo, hi) by key (ascending, ties by word number).
void sortByKey(std::vector<int>& ids, size_t lo, size_t hi, const std::vector<double>& key) {
  std::sort(ids.begin() + static_cast<long>(lo), ids.begin() + static_cast<long>(hi),
            [&key](int a, int b) { return key[a] != key[b] ? key[a] < key[b] : a < b; });
}

// Step 2 for one node: ids[lo, hi) are the node's words, taking the codes
// firstCode + lo .. firstCode + hi - 1; `depth` is the first bit not yet
// known to be shared by all of the node's codes.
void orderNode(std::vector<Word>& words, std::vector<int>& ids, size_t lo, size_t hi, int firstCode, int depth,
               const Vec& before) {
  if (hi - lo <= 1) return;
  const int c0 = firstCode + static_cast<int>(lo);
  const int c1 = firstCode + static_cast<int>(hi) - 1;
  // The codes are in bit order, so they share a bit when the first and the
  // last do; the node parts at the first bit where those two differ.
  while (codeBit(c0, depth) == codeBit(c1, depth)) depth++;
  size_t split = 0;  // codes with the first code's bit there
  while (codeBit(c0 + static_cast<int>(split), depth) == codeBit(c0, depth)) split++;

  std::vector<double> key(words.size(), 0.0);
  Vec centre = mean(words, ids, lo, hi);
  Vec dir = principalDirection(words, ids, lo, hi, centre);
  for (size_t i = lo; i < hi; i++) key[ids[i]] = dot(words[ids[i]].vec, dir) - dot(centre, dir);
  sortByKey(ids, lo, hi, key);
  for (int round = 0; round < kMeansRounds; round++) {
    Vec a = mean(words, ids, lo, lo + split), b = mean(words, ids, lo + split, hi);
    for (size_t i = lo; i < hi; i++) {
      const Vec& v = words[ids[i]].vec;
      double da = 0, db = 0;
      for (int d = 0; d < kDims; d++) {
        da += (v[d] - a[d]) * (v[d] - a[d]);
        db += (v[d] - b[d]) * (v[d] - b[d]);
      }
      key[ids[i]] = da - db;
    }
    sortByKey(ids, lo, hi, key);
  }
  // The other end of the order gives the alternative first side; keep the
  // one that resembles the words before.
  if (dot(mean(words, ids, hi - split, hi), before) > dot(mean(words, ids, lo, lo + split), before)) {
    for (size_t i = lo; i < hi; i++) key[ids[i]] = -key[ids[i]];
    sortByKey(ids, lo, hi, key);
  }
  exchangeRefine(words, ids, lo, hi, split, gFeatures);
  // After the exchanges, sides of equal size may trade places by the same rule.
  if (hi - lo == 2 * split &&
      dot(mean(words, ids, lo + split, hi), before) > dot(mean(words, ids, lo, lo + split), before)) {
    std::vector<int> tmp(ids.begin() + static_cast<long>(lo), ids.begin() + static_cast<long>(hi));
    std::rotate(tmp.begin(), tmp.begin() + static_cast<long>(split), tmp.end());
    std::copy(tmp.begin(), tmp.end(), ids.begin() + static_cast<long>(lo));
  }
  Vec firstMean = mean(words, ids, lo, lo + split);
  orderNode(words, ids, lo, lo + split, firstCode, depth + 1, before);
  orderNode(words, ids, lo + split, hi, firstCode, depth + 1, firstMean);
}


// The order's objective: the mutual information (nats, times the
// occurrences) between the first code byte and each kind of context token,
// weighted like the exchange objective, over all words in code order. The
// first byte is the one every context sees, so it is where the order's
// grouping pays most; the builder keeps the best of several seeds by it.
double firstByteInformation(const std::vector<Word>& words, const std::vector<int>& order) {
  std::vector<std::vector<double>> n(256, std::vector<double>(gFeatures, 0.0));
  double nb[4][256] = {};
  std::vector<double> nf(gFeatures, 0.0);
  double total[4] = {};
  for (size_t c = 0; c < order.size(); c++) {
    const Word& w = words[order[c]];
    int b = codeBytes(static_cast<int>(c))[0];
    for (const auto& fc : w.counts) {
      double v = fc.second * w.scale;
      int k = featureKind(fc.first);
      n[b][fc.first] += v;
      nb[k][b] += v;
      nf[fc.first] += v;
      total[k] += v;
    }
  }
  double info[4] = {0, 0, 0, 0};
  for (int b = 0; b < 256; b++)
    for (int f = 0; f < gFeatures; f++)
      if (n[b][f] > 0) {
        int k = featureKind(f);
        info[k] += n[b][f] * std::log(n[b][f] * total[k] / (nb[k][b] * nf[f]));
      }
  return kKindWeight[0] * info[0] + kKindWeight[1] * info[1] + kKindWeight[2] * info[2] + kKindWeight[3] * info[3];
}

}  // namespace

int main(int argc, char** argv) {
  const char* scaleFile = nullptr;
  bool printObjective = false;
  for (int a = 1; a < argc; a++) {
    std::string opt = argv[a];
    if (opt == "-far" && a + 1 < argc) gFar = std::atoi(argv[++a]);
    else if (opt == "-seed" && a + 1 < argc) gSeed = std::strtoull(argv[++a], nullptr, 10);
    else if (opt == "-scale" && a + 1 < argc) scaleFile = argv[++a];
    else if (opt == "-objective") printObjective = true;
    else return 2;
  }
  if (gFar < 0) return 2;
  int n = 0, groups = 0;
  if (std::scanf("%d %d", &n, &groups) != 2 || n <= 0) return 1;
  std::vector<Word> words(n);
  for (Word& w : words) {
    int nnz = 0;
    if (std::scanf("%d %lf %d %d %d", &w.tier, &w.trust, &w.groupA, &w.groupB, &nnz) != 5) return 1;
    w.counts.resize(nnz);
    for (auto& fc : w.counts)
      if (std::scanf("%d %lf", &fc.first, &fc.second) != 2) return 1;
  }

  if (scaleFile) {
    FILE* f = std::fopen(scaleFile, "r");
    if (!f) return 3;
    for (Word& w : words)
      if (std::fscanf(f, "%lf", &w.scale) != 1) return 3;
    std::fclose(f);
  }
  for (Word& w : words) {
    for (const auto& fc : w.counts) {
      gFeatures = std::max(gFeatures, fc.first + 1);
      if (fc.first < gFar && fc.first % 2 == 0) w.examples += fc.second;
    }
  }
  std::vector<Vec> own = embed(words);
  std::vector<Vec> groupMean(groups, Vec(kDims, 0.0));
  for (int i = 0; i < n; i++)
    for (int g : {words[i].groupA, words[i].groupB}) {
      if (g < 0 || words[i].trust <= 0) continue;
      for (int d = 0; d < kDims; d++) groupMean[g][d] += words[i].trust * own[i][d];
    }
  for (Vec& g : groupMean) normalize(g);
  for (int i = 0; i < n; i++) {
    Word& w = words[i];
    w.vec.assign(kDims, 0.0);
    for (int d = 0; d < kDims; d++) {
      double backoff = 0;
      if (w.groupA >= 0) backoff += 0.6 * groupMean[w.groupA][d];
      if (w.groupB >= 0) backoff += 0.4 * groupMean[w.groupB][d];
      w.vec[d] = w.trust * own[i][d] + (1.0 - w.trust) * backoff;
    }
    normalize(w.vec);
  }

  int tiers = 0;
  for (const Word& w : words) tiers = std::max(tiers, w.tier + 1);
  int firstCode = 0;
  std::vector<std::vector<int>> tierIds(tiers);
  for (int t = 0; t < tiers; t++) {
    std::vector<int>& ids = tierIds[t];
    for (int i = 0; i < n; i++)
      if (words[i].tier == t) ids.push_back(i);
    orderNode(words, ids, 0, ids.size(), firstCode, 0, Vec(kDims, 0.0));
    firstCode += static_cast<int>(ids.size());
  }
  if (printObjective) {
    std::vector<int> all;
    for (int t = 0; t < tiers; t++) all.insert(all.end(), tierIds[t].begin(), tierIds[t].end());
    std::printf("%.6f\n", firstByteInformation(words, all));
  }
  for (int t = 0; t < tiers; t++)
    for (int id : tierIds[t]) std::printf("%d\n", id);
  return 0;
}
