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
// Output (standard output): the N word numbers in code order, one a line.
//
// Method.
// 1. Vectors: the positive pointwise mutual information of words and
//    context features (context frequencies smoothed with the power 0.75) is
//    reduced to kDims dimensions by a truncated SVD (subspace iteration);
//    each word's row is blended with its back-off groups' means by its
//    trust and normalised.
// 2. Order, tier by tier: the tier's codes form a binary tree (the bits of
//    their bytes, most significant first). Starting at the root with all of
//    the tier's words, wherever the codes of a node part at a bit, the
//    node's words are sorted by a key (their projection on the node's
//    principal direction, refined by a few rounds of two-means with the
//    sides' sizes held) and the first ones go to the side holding as many
//    codes. The side that resembles the words placed just before goes
//    first. (Ordering all tiers in one tree, so that two- and three-byte
//    codes sharing a first byte hold alike words, and weighting words by
//    frequency, both measured worse.)
//
// Everything is deterministic: fixed seeds, fixed summation order, sorts
// with explicit tie-breaks. Compile without -ffast-math and with
// -ffp-contract=off so every platform computes the same doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kDims = 96;
constexpr int kMeansRounds = 3;
constexpr int kPowerIterations = 12;
constexpr int kSvdIterations = 8;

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
      if (pmi > 0) rows[i].push_back({fc.first, pmi});
    }

  std::vector<Vec> q(n, Vec(kDims));
  uint64_t seed = 0xC0FFEEull;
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
  Vec firstMean = mean(words, ids, lo, lo + split);
  orderNode(words, ids, lo, lo + split, firstCode, depth + 1, before);
  orderNode(words, ids, lo + split, hi, firstCode, depth + 1, firstMean);
}

}  // namespace

int main() {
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
  for (int t = 0; t < tiers; t++) {
    std::vector<int> ids;
    for (int i = 0; i < n; i++)
      if (words[i].tier == t) ids.push_back(i);
    orderNode(words, ids, 0, ids.size(), firstCode, 0, Vec(kDims, 0.0));
    for (int id : ids) std::printf("%d\n", id);
    firstCode += static_cast<int>(ids.size());
  }
  return 0;
}
