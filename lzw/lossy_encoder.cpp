#include "lzw/lossy_encoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace quorb {
namespace {

using Levels = std::array<int32_t, 3>;
using Tree = LossyEncoder::Tree;
constexpr uint16_t kNone = LossyEncoder::kNone;

// The carried error is held to this many levels a channel at most.
constexpr int32_t kCarryLimit = 24;

// The weights of the channels' squared differences (red, green, blue);
// they add up to kWeightSum, three times the unweighted sum's 1 + 1 + 1.
constexpr Levels kWeight = {3, 4, 2};
constexpr int32_t kWeightScale = 3;

// Sixteenths of a pixel's error diffused to the pixel on its right and to
// the three below it (left, under, right).
constexpr int32_t kRight = 7, kBelowLeft = 3, kBelow = 5, kBelowRight = 1;

// The strings a search may try beyond the first it follows down.
constexpr int32_t kBudget = 8;

const uint8_t* entry(const uint8_t* palette, uint32_t v) {
  return palette + size_t{v} * 3;
}

int32_t distance(const uint8_t* a, const Levels& b) {
  int32_t d = 0;
  for (size_t c = 0; c < 3; ++c) {
    const int32_t e = a[c] - b[c];
    d += kWeight[c] * e * e;
  }
  return d;
}

// The search for each string, and the errors the pixels taken leave, in
// sixteenths of a level: along the row the pixel being taken is in, and
// into the next row.
class Search {
 public:
  Search(const LossyImage& image, int32_t tolerance, const Tree& tree)
      : image_(image),
        tree_(tree),
        count_(int64_t{image.width} * image.height),
        tolerance_(tolerance * kWeightScale),
        limit_(std::min<int32_t>(
            kCarryLimit, static_cast<int32_t>(std::ceil(
                             std::sqrt(static_cast<double>(tolerance)))) +
                             1)),
        row_(static_cast<size_t>(image.width) + 2),
        next_(static_cast<size_t>(image.width) + 2) {
    // Each entry's neighbours within twice the distance a pixel may be
    // off (four times the squared distance), nearest first: the colors a
    // string may start with are among its own index's.
    near_.assign(static_cast<size_t>(std::max(image.colors, 0)) + 1, 0);
    if (tolerance_ == 0) return;
    std::vector<std::pair<int32_t, uint16_t>> found;
    for (int32_t v = 0; v < image.colors; ++v) {
      found.clear();
      const uint8_t* a = entry(image.palette, static_cast<uint32_t>(v));
      const Levels al = {a[0], a[1], a[2]};
      for (int32_t u = 0; u < image.colors; ++u) {
        if (u == v || u == image.exact) continue;
        const int32_t d =
            distance(entry(image.palette, static_cast<uint32_t>(u)), al);
        if (d <= 4 * tolerance_)
          found.emplace_back(d, static_cast<uint16_t>(u));
      }
      std::sort(found.begin(), found.end());
      for (const auto& f : found) nearOf_.push_back(f.second);
      near_[static_cast<size_t>(v) + 1] = nearOf_.size();
    }
  }

  // The longest string from pixel i within the tolerance, into path: its
  // codes, the first a pixel value (root, if it is one: that one).
  void find(int64_t i, std::vector<uint16_t>& path, int32_t root = -1) {
    root_ = root;
    levels_.clear();
    candidates_.clear();
    path.clear();
    int64_t bestError = std::numeric_limits<int64_t>::max();
    int32_t budget = kBudget;
    levels_.push_back(Level{kNone, i, carry_, 0, 0, 0, 0});
    expand(levels_.back(), true);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.first == level.end) {
        // A string that goes no farther: the longest so far, or as long
        // and nearer.
        const size_t length = levels_.size() - 1;
        if (length > path.size() ||
            (length == path.size() && level.error < bestError)) {
          path.clear();
          for (size_t k = 1; k < levels_.size(); ++k)
            path.push_back(levels_[k].code);
          bestError = level.error;
        }
      }
      if (level.next == level.end ||
          (level.next != level.first && budget <= 0)) {
        candidates_.resize(level.first);
        levels_.pop_back();
        continue;
      }
      if (level.next != level.first) --budget;
      const Candidate c = candidates_[level.next++];
      const Level child{
          c.code, level.at + 1, c.carry, level.error + c.distance, 0, 0, 0};
      levels_.push_back(child);
      expand(levels_.back(), false);
    }
  }

  // Pixels from i taken as the path's codes, as far as each is still
  // within the tolerance (the errors below may differ from the search's
  // where a string is longer than a row); returns how many were taken, at
  // least one.
  size_t take(int64_t i, const std::vector<uint16_t>& path) {
    size_t n = 0;
    for (; n < path.size(); ++n, ++i) {
      const uint32_t v = n == 0 ? path[0] : tree_.value[path[n]];
      if (!takeOne(i, v, n == 0)) break;
    }
    assert(n >= 1);
    return n;
  }

 private:
  struct Candidate {
    uint16_t code;
    int32_t distance;
    Levels carry;  // the carry on to the next pixel of the row
  };
  // A string being followed: the pixel after it, the carry to that pixel,
  // the distances so far, and its candidates [first, end), next the one to
  // try next.
  struct Level {
    uint16_t code;
    int64_t at;
    Levels carry;
    int64_t error;
    size_t first, end, next;
  };

  bool kept(int64_t i) const {
    const int32_t own = image_.pixels[i];
    return own == image_.exact || own >= image_.colors ||
           (image_.keep != nullptr && image_.keep[i] != 0);
  }

  // Whether pixel i, kept, may take the exact index: the screen shows its
  // very color.
  bool showsOwn(int64_t i) const {
    const int32_t own = image_.pixels[i];
    if (image_.shown == nullptr || image_.leave[i] == 0 ||
        own == image_.exact || own >= image_.colors)
      return false;
    const uint8_t* s = image_.shown + i * 3;
    const uint8_t* c = entry(image_.palette, static_cast<uint32_t>(own));
    return s[0] == c[0] && s[1] == c[1] && s[2] == c[2];
  }

  // The error row of pixel i's row, if it is the row being taken or the
  // next one.
  const std::vector<Levels>* belowOf(int64_t y) const {
    if (y == rowAt_) return &row_;
    if (y == rowAt_ + 1) return &next_;
    return nullptr;
  }

  // What pixel i stands for with the error diffused to it.
  Levels wantedAt(int64_t i, int32_t x, const Levels& carry) const {
    const uint8_t* base = image_.wanted != nullptr
                              ? image_.wanted + i * 3
                              : entry(image_.palette, image_.pixels[i]);
    const std::vector<Levels>* below = belowOf(i / image_.width);
    Levels w{};
    for (size_t c = 0; c < 3; ++c) {
      int32_t sixteenths = carry[c];
      if (below != nullptr)
        sixteenths += (*below)[static_cast<size_t>(x) + 1][c];
      const int32_t offset = std::clamp(
          (sixteenths + (sixteenths >= 0 ? 8 : -8)) / 16, -limit_, limit_);
      w[c] = std::clamp(base[c] + offset, 0, 255);
    }
    return w;
  }

  // The color pixel i shows if it takes v, if it may: its own index, or
  // one within the tolerance of w (distance set); null where it may not.
  const uint8_t* colorFor(int64_t i, uint32_t v, const Levels& w,
                          int32_t& d) const {
    const uint32_t own = image_.pixels[i];
    if (v == own) {
      d = distance(entry(image_.palette, own), w);
      return entry(image_.palette, own);
    }
    if (tolerance_ == 0) return nullptr;
    const uint8_t* color = nullptr;
    if (static_cast<int32_t>(v) == image_.exact) {
      if (image_.shown == nullptr || image_.leave[i] == 0) return nullptr;
      color = image_.shown + i * 3;
    } else if (static_cast<int32_t>(v) < image_.colors) {
      color = entry(image_.palette, v);
    } else {
      return nullptr;
    }
    d = distance(color, w);
    return d <= tolerance_ ? color : nullptr;
  }

  static Levels carryOf(const Levels& w, const uint8_t* color) {
    Levels carry{};
    for (size_t c = 0; c < 3; ++c) carry[c] = (w[c] - color[c]) * kRight;
    return carry;
  }

  // The candidates for the pixel after the level's string (for the root,
  // every pixel value), nearest first, the pixel's own index first of
  // equals.
  void expand(Level& level, bool root) {
    level.first = level.end = level.next = candidates_.size();
    const int64_t i = level.at;
    if (i >= count_) return;
    const auto x = static_cast<int32_t>(i % image_.width);
    const uint32_t own = image_.pixels[i];
    if (kept(i)) {
      const bool leaves = showsOwn(i);
      if (root) {
        candidates_.push_back(Candidate{static_cast<uint16_t>(own), 0, {}});
        if (leaves)
          candidates_.push_back(
              Candidate{static_cast<uint16_t>(image_.exact), 0, {}});
      } else {
        for (uint32_t c = tree_.child[level.code]; c != kNone;
             c = tree_.sibling[c])
          if (tree_.value[c] == own ||
              (leaves && static_cast<int32_t>(tree_.value[c]) == image_.exact))
            candidates_.push_back(Candidate{static_cast<uint16_t>(c), 0, {}});
      }
      level.end = candidates_.size();
      return;
    }
    const Levels w = wantedAt(i, x, x == 0 ? Levels{} : level.carry);
    const auto add = [&](uint32_t code, uint32_t v) {
      int32_t d = 0;
      const uint8_t* color = colorFor(i, v, w, d);
      if (color == nullptr) return;
      candidates_.push_back(
          Candidate{static_cast<uint16_t>(code), d, carryOf(w, color)});
    };
    if (root) {
      if (root_ >= 0) {
        add(static_cast<uint32_t>(root_), static_cast<uint32_t>(root_));
      } else if (tolerance_ == 0) {
        add(own, own);
      } else {
        add(own, own);
        if (image_.exact >= 0 && static_cast<uint32_t>(image_.exact) != own)
          add(static_cast<uint32_t>(image_.exact),
              static_cast<uint32_t>(image_.exact));
        for (size_t k = near_[own]; k < near_[own + 1]; ++k)
          add(nearOf_[k], nearOf_[k]);
      }
    } else {
      for (uint32_t c = tree_.child[level.code]; c != kNone;
           c = tree_.sibling[c])
        add(c, tree_.value[c]);
    }
    level.end = candidates_.size();
    const auto first =
        candidates_.begin() + static_cast<ptrdiff_t>(level.first);
    std::sort(
        first, candidates_.end(), [&](const Candidate& a, const Candidate& b) {
          if (a.distance != b.distance) return a.distance < b.distance;
          const uint32_t av = root ? a.code : tree_.value[a.code];
          return av == own && (root ? b.code : tree_.value[b.code]) != own;
        });
  }

  // Pixel i takes v if it may under the errors as they are: its index and
  // the errors it leaves. The root of a string always may (its search
  // started from these errors).
  bool takeOne(int64_t i, uint32_t v, [[maybe_unused]] bool root) {
    const auto y = i / image_.width;
    const auto x = static_cast<int32_t>(i % image_.width);
    if (y != rowAt_) {
      std::swap(row_, next_);
      std::fill(next_.begin(), next_.end(), Levels{});
      carry_ = {};
      rowAt_ = y;
    }
    if (kept(i)) {
      if (v != image_.pixels[i] &&
          !(showsOwn(i) && static_cast<int32_t>(v) == image_.exact))
        return false;
      image_.pixels[i] = static_cast<uint8_t>(v);
      carry_ = {};
      return true;
    }
    const Levels w = wantedAt(i, x, carry_);
    int32_t d = 0;
    const uint8_t* color = colorFor(i, v, w, d);
    if (color == nullptr) {
      assert(!root);
      return false;
    }
    image_.pixels[i] = static_cast<uint8_t>(v);
    const auto at = static_cast<size_t>(x) + 1;
    for (size_t c = 0; c < 3; ++c) {
      const int32_t e = w[c] - color[c];
      carry_[c] = e * kRight;
      next_[at - 1][c] += e * kBelowLeft;
      next_[at][c] += e * kBelow;
      next_[at + 1][c] += e * kBelowRight;
    }
    return true;
  }

  const LossyImage& image_;
  const Tree& tree_;
  int64_t count_;
  int32_t tolerance_;
  int32_t limit_;
  // Errors diffused into the row being taken and the next, a pixel each
  // with one more at either end; the carry along the row.
  std::vector<Levels> row_, next_;
  int64_t rowAt_ = 0;
  Levels carry_{};
  std::vector<Level> levels_;
  std::vector<Candidate> candidates_;
  int32_t root_ = -1;
  // The neighbours of entry v: nearOf_[near_[v], near_[v + 1]).
  std::vector<size_t> near_;
  std::vector<uint16_t> nearOf_;
};

}  // namespace

int32_t lossyTolerance(int32_t lossy) {
  // Quadratic in the setting: 100 lets a gray pixel be off by about 27
  // levels, 80 by 22.
  const int32_t l = std::clamp(lossy, 0, 100);
  return l * l * 7 / 32;
}

//   offset size content
//     0     1   LZW minimum code size, 2 to 8
//     1     n   data sub-blocks of packed codes
//     1+n   1   0x00, block terminator
void LossyEncoder::encode(const LossyImage& image, int32_t tolerance,
                          int32_t minimumCodeSize, ByteSink& sink) {
  assert(minimumCodeSize >= 2 && minimumCodeSize <= 8);
  const int64_t count = int64_t{image.width} * image.height;
  assert(count >= 1 && image.pixels != nullptr);
  buffers_.reserve(count);
  PackedOutput output(buffers_, sink);
  output.putByte(static_cast<uint8_t>(minimumCodeSize));
  const int32_t startWidth = minimumCodeSize + 1;
  CodePacker packer(output, startWidth);
  const uint32_t clearCode = uint32_t{1} << minimumCodeSize;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  uint32_t nextFree = firstFree;
  uint32_t nextEvent = uint32_t{1} << startWidth;
  const auto reset = [&] {
    std::fill(tree_.child.begin(), tree_.child.end(), kNone);
    nextFree = firstFree;
    nextEvent = uint32_t{1} << startWidth;
  };
  reset();

  Search search(image, std::max(tolerance, 0), tree_);
  std::vector<uint16_t> path;
  packer.put(clearCode);
  search.find(0, path);
  int64_t i = static_cast<int64_t>(search.take(0, path));
  uint32_t prefix = path[static_cast<size_t>(i) - 1];
  while (i < count) {
    // The string of prefix goes no farther: its code, then the next
    // string's, found in the dictionary as it is, and the entry of prefix
    // and the next string's first pixel.
    packer.put(prefix);
    bool cleared = false;
    if (nextFree >= nextEvent) {
      if (nextFree == kCodes) {
        packer.put(clearCode);
        packer.setWidth(startWidth);
        reset();
        cleared = true;
      } else {
        packer.setWidth(packer.width() + 1);
        nextEvent =
            packer.width() < 12 ? uint32_t{1} << packer.width() : kCodes;
      }
    }
    search.find(i, path);
    assert(path[0] < clearCode);
    if (!cleared) {
      tree_.value[nextFree] = static_cast<uint8_t>(path[0]);
      tree_.sibling[nextFree] = tree_.child[prefix];
      tree_.child[nextFree] = kNone;
      tree_.child[prefix] = static_cast<uint16_t>(nextFree);
      ++nextFree;
      // The entry hangs below prefix: a string through prefix may go on
      // with it (as in a run of one color), so it is searched again.
      if (std::find(path.begin(), path.end(), prefix) != path.end())
        search.find(i, path, path[0]);
    }
    const size_t n = search.take(i, path);
    prefix = path[n - 1];
    i += static_cast<int64_t>(n);
  }
  packer.put(prefix);
  if (nextFree >= nextEvent && nextFree != kCodes) {
    packer.setWidth(packer.width() + 1);
  }
  packer.put(endCode);
  packer.finish();
  output.putByte(0x00);
  output.flush();
}

}  // namespace quorb
