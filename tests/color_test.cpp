// The color layer: exact look-ups, exact colors where a clip has few, every
// pixel counted, what a viewer shows after frame differences and disposal
// (composited here from the layer's frames, as a decoder draws them), the
// error it reports, and the same result at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "color/convert.h"
#include "color/nearest_table.h"

namespace quorb::color {
namespace {

// Frames x height x width pixels of `channels` bytes.
struct TestClip {
  std::int64_t frames;
  std::int32_t height, width, channels;
  std::vector<std::uint8_t> bytes;

  TestClip(std::int64_t f, std::int32_t h, std::int32_t w, std::int32_t c)
      : frames(f),
        height(h),
        width(w),
        channels(c),
        bytes(static_cast<std::size_t>(f * h * w * c)) {}
  std::uint8_t* at(std::int64_t k, std::int32_t y, std::int32_t x) {
    return &bytes[static_cast<std::size_t>(((k * height + y) * width + x) *
                                           channels)];
  }
  void set(std::int64_t k, std::int32_t y, std::int32_t x, Rgb c,
           std::uint8_t alpha = 255) {
    std::uint8_t* p = at(k, y, x);
    for (std::int32_t i = 0; i < std::min(channels, 3); ++i)
      p[i] = c[static_cast<std::size_t>(i)];
    if (channels == 4) p[3] = alpha;
    if (channels == 2) p[1] = alpha;
  }
  ClipView view() const {
    return {bytes.data(), frames, height, width, channels, 128};
  }
};

// What a viewer shows after each frame: colors, and -1 where transparent.
struct Shown {
  std::vector<Rgb> color;
  std::vector<bool> opaque;
};

std::vector<Shown> composite(const Animation& a, std::int32_t height,
                             std::int32_t width) {
  const auto pixels = static_cast<std::size_t>(height * width);
  Shown screen{std::vector<Rgb>(pixels), std::vector<bool>(pixels, false)};
  std::vector<Shown> shown;
  for (const EncodedFrame& f : a.frames) {
    const Palette& palette = a.palettes[static_cast<std::size_t>(f.palette)];
    EXPECT_LE(f.left + f.width, width);
    EXPECT_LE(f.top + f.height, height);
    for (std::int32_t y = 0; y < f.height; ++y) {
      for (std::int32_t x = 0; x < f.width; ++x) {
        const std::uint8_t index =
            f.indices[static_cast<std::size_t>(y * f.width + x)];
        if (index == f.transparent) continue;
        EXPECT_LT(index, palette.size());
        const auto i =
            static_cast<std::size_t>((f.top + y) * width + f.left + x);
        screen.color[i] = palette[index];
        screen.opaque[i] = true;
      }
    }
    shown.push_back(screen);
    if (f.disposal == 2) {
      for (std::int32_t y = f.top; y < f.top + f.height; ++y)
        for (std::int32_t x = f.left; x < f.left + f.width; ++x)
          screen.opaque[static_cast<std::size_t>(y * width + x)] = false;
    }
  }
  return shown;
}

// Checks every frame as shown against the input: transparency exactly, and
// the squared error the layer reported. Returns the worst frame's PSNR.
double checkShown(const TestClip& clip, const Animation& a) {
  const std::vector<Shown> shown = composite(a, clip.height, clip.width);
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(clip.frames));
  const ClipView view = clip.view();
  double worst = 1e9;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    std::uint64_t error = 0;
    std::int64_t opaque = 0;
    for (std::size_t i = 0; i < shown[k].color.size(); ++i) {
      const Pixel p = pixelAt(view, view.frame(static_cast<std::int64_t>(k)),
                              static_cast<std::int64_t>(i));
      if (shown[k].opaque[i] != p.opaque) {
        ADD_FAILURE() << "pixel " << i << " shown "
                      << (p.opaque ? "transparent" : "opaque");
        return 0;
      }
      if (!p.opaque) continue;
      error +=
          static_cast<std::uint64_t>(squaredDistance(p.rgb, shown[k].color[i]));
      ++opaque;
    }
    EXPECT_EQ(error, a.frames[k].squaredError);
    EXPECT_EQ(opaque, a.frames[k].opaquePixels);
    const double mse = opaque ? static_cast<double>(error) /
                                    (3.0 * static_cast<double>(opaque))
                              : 0;
    worst =
        std::min(worst, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 1e9);
  }
  return worst;
}

// A moving scene of many colors: a gradient background and a bright disc
// that travels, with some noise.
TestClip movingScene(std::int64_t frames, std::int32_t channels = 3,
                     std::int32_t height = 48, std::int32_t width = 64) {
  TestClip clip(frames, height, width, channels);
  std::mt19937 random(7);
  for (std::int64_t k = 0; k < frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const std::int64_t dx = x - 10 - 4 * k, dy = y - 20;
        const bool disc = dx * dx + dy * dy < 64;
        const auto noise = static_cast<std::int32_t>(random() % 5);
        clip.set(k, y, x,
                 disc ? Rgb{250, static_cast<std::uint8_t>(200 + noise), 40}
                      : Rgb{static_cast<std::uint8_t>(x * 4),
                            static_cast<std::uint8_t>(y * 5),
                            static_cast<std::uint8_t>(128 + (x + y) % 7)});
      }
  return clip;
}

// A sky: a gradient of steps of at most three levels and far more colors
// than a table holds closely. Over frames, a band across the right half
// darkens; the rest stands still.
TestClip skyScene(std::int64_t frames, std::int32_t height = 96,
                  std::int32_t width = 64) {
  TestClip clip(frames, height, width, 3);
  for (std::int64_t k = 0; k < frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const bool moving =
            x >= width / 2 && y >= height / 3 && y < 2 * height / 3;
        const auto dim = static_cast<std::int32_t>(moving ? 4 * k : 0);
        clip.set(k, y, x,
                 {static_cast<std::uint8_t>(std::max(2 * y - dim, 0)),
                  static_cast<std::uint8_t>(std::max(3 * x - dim, 0)),
                  static_cast<std::uint8_t>(100 + y / 2)});
      }
  return clip;
}

// What dithering cannot hide: the squared mean error per 8 x 8 block of a
// frame as shown, summed over the blocks and channels.
double blurredError(const TestClip& clip, std::int64_t k, const Shown& shown) {
  double total = 0;
  for (std::int32_t top = 0; top < clip.height; top += 8)
    for (std::int32_t left = 0; left < clip.width; left += 8) {
      std::array<double, 3> sum{};
      double n = 0;
      for (std::int32_t y = top; y < std::min(top + 8, clip.height); ++y)
        for (std::int32_t x = left; x < std::min(left + 8, clip.width); ++x) {
          const std::uint8_t* p = &clip.bytes[static_cast<std::size_t>(
              ((k * clip.height + y) * clip.width + x) * clip.channels)];
          const Rgb& c =
              shown.color[static_cast<std::size_t>(y * clip.width + x)];
          for (std::size_t i = 0; i < 3; ++i) sum[i] += c[i] - p[i];
          ++n;
        }
      for (const double e : sum) total += (e / n) * (e / n);
    }
  return total;
}

TEST(NearestTable, FindsTheNearestEntryAsAFullSearchDoes) {
  std::mt19937 random(1);
  for (const std::size_t size : {1U, 2U, 17U, 256U}) {
    SCOPED_TRACE(std::to_string(size) + " entries");
    Palette palette(size);
    for (Rgb& c : palette)
      c = {static_cast<std::uint8_t>(random()),
           static_cast<std::uint8_t>(random()),
           static_cast<std::uint8_t>(random() % 4 * 60)};  // with ties
    // Prepared in full, and in every other cell only (the rest measure
    // every entry), then in every third cell too, some of them prepared
    // already.
    CellMask half, third;
    for (std::size_t cell = 0; cell < half.size(); cell += 2) half.set(cell);
    for (std::size_t cell = 0; cell < third.size(); cell += 3) third.set(cell);
    const NearestTable full(palette, 3);
    NearestTable partial(palette, 2, &half);
    for (const int round : {0, 1}) {
      SCOPED_TRACE(round == 0 ? "half" : "half and a third");
      if (round == 1) partial.prepare(third, 2);
      for (int n = 0; n < 20000; ++n) {
        const Rgb c = {static_cast<std::uint8_t>(random()),
                       static_cast<std::uint8_t>(random()),
                       static_cast<std::uint8_t>(random())};
        std::size_t best = 0;
        for (std::size_t e = 1; e < size; ++e)
          if (squaredDistance(c, palette[e]) <
              squaredDistance(c, palette[best]))
            best = e;
        ASSERT_EQ(full.nearest(c), best);
        ASSERT_EQ(partial.nearest(c), best);
      }
    }
  }
}

// Few colors come out exactly, with no dithering, whatever is asked; 256
// colors fit with no transparency, 255 with it.
TEST(Convert, KeepsTheColorsOfAClipThatHasFew) {
  struct Case {
    const char* name;
    std::int32_t colors, channels;
    DitherChoice dither;
  };
  const Case cases[] = {
      {"two colors", 2, 3, DitherChoice::diffusion},
      {"256 colors", 256, 3, DitherChoice::ordered},
      {"255 colors and transparency", 255, 4, DitherChoice::automatic},
      {"gray and alpha", 200, 2, DitherChoice::diffusion},
      {"gray", 256, 1, DitherChoice::automatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClip clip(3, 32, 40, c.channels);
    for (std::int64_t k = 0; k < 3; ++k)
      for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 40; ++x) {
          const auto n =
              static_cast<std::uint32_t>((y * 40 + x + k * 7) % c.colors);
          const auto level =
              static_cast<std::uint8_t>(c.channels <= 2 ? n : n * 37);
          const bool clear = c.channels % 2 == 0 && (x + y + k) % 11 == 0;
          clip.set(k, y, x,
                   {level, static_cast<std::uint8_t>(255 - n),
                    static_cast<std::uint8_t>(n % 3 * 100)},
                   clear ? 0 : 255);
        }
    for (const bool differences : {false, true}) {
      ColorSettings settings;
      settings.dither = c.dither;
      settings.differences = differences;
      const Animation a = convertClip(clip.view(), settings);
      ASSERT_EQ(a.palettes.size(), 1U);
      checkShown(clip, a);
      for (const EncodedFrame& f : a.frames) EXPECT_EQ(f.squaredError, 0U);
    }
  }
}

// 200 gray frames and one red one: the red is counted like every other
// pixel and gets its entries.
TEST(Convert, CountsEveryPixelOfEveryFrame) {
  TestClip clip(201, 16, 16, 3);
  std::mt19937 random(3);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < 16; ++y)
      for (std::int32_t x = 0; x < 16; ++x) {
        const auto g = static_cast<std::uint8_t>(random());
        clip.set(k, y, x,
                 k == 150 ? Rgb{255, static_cast<std::uint8_t>(x), 0}
                          : Rgb{g, g, g});
      }
  for (const PaletteChoice palette :
       {PaletteChoice::global, PaletteChoice::automatic}) {
    ColorSettings settings;
    settings.palette = palette;
    const Animation a = convertClip(clip.view(), settings);
    checkShown(clip, a);
    const EncodedFrame& red = a.frames[150];
    EXPECT_LT(static_cast<double>(red.squaredError) / (3.0 * 256), 4.0);
  }
}

// A frame that turns opaque pixels transparent decodes transparent there:
// the frame before it restores its rectangle, which takes in every pixel
// that must clear, even one a frame before it drew.
TEST(Convert, ClearsWhatTurnsTransparent) {
  TestClip clip(4, 20, 30, 4);
  for (std::int64_t k = 0; k < 4; ++k)
    for (std::int32_t y = 0; y < 20; ++y)
      for (std::int32_t x = 0; x < 30; ++x) {
        const bool shape = (k == 0 && x < 5) || (k == 1 && y < 3) ||
                           (k == 2 && x > 25 && y > 15) || (k == 3 && x == y);
        clip.set(k, y, x,
                 {static_cast<std::uint8_t>(x * 8), 90,
                  static_cast<std::uint8_t>(y * 12)},
                 shape ? 255 : 0);
      }
  for (const bool differences : {false, true}) {
    SCOPED_TRACE(differences ? "differences" : "whole frames");
    ColorSettings settings;
    settings.differences = differences;
    const Animation a = convertClip(clip.view(), settings);
    checkShown(clip, a);
    EXPECT_EQ(a.frames[0].disposal, 2);
  }
}

// At quality 100 the frames shown are the frames as remapped in full; below
// it, the error grows by no more than the tolerance allows, and the files
// take fewer pixels.
TEST(Convert, FrameDifferencesKeepWhatIsShown) {
  const TestClip clip = movingScene(8);
  for (const DitherChoice dither :
       {DitherChoice::none, DitherChoice::ordered, DitherChoice::diffusion}) {
    SCOPED_TRACE(static_cast<int>(dither));
    ColorSettings whole;
    whole.dither = dither;
    whole.differences = false;
    whole.palette = PaletteChoice::global;
    ColorSettings exact = whole;
    exact.differences = true;
    exact.quality = 100;
    ColorSettings lossy = exact;
    lossy.quality = 80;
    const Animation w = convertClip(clip.view(), whole);
    const Animation e = convertClip(clip.view(), exact);
    const Animation l = convertClip(clip.view(), lossy);
    checkShown(clip, w);
    checkShown(clip, e);
    checkShown(clip, l);
    std::size_t wholePixels = 0, exactPixels = 0;
    for (std::size_t k = 1; k < w.frames.size(); ++k) {
      wholePixels += w.frames[k].indices.size();
      exactPixels += e.frames[k].indices.size();
    }
    if (dither != DitherChoice::diffusion) {
      EXPECT_LT(exactPixels, wholePixels / 2);
    }
    const std::vector<Shown> a = composite(w, clip.height, clip.width);
    const std::vector<Shown> b = composite(e, clip.height, clip.width);
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_TRUE(a[k].color == b[k].color) << "frame " << k;
    if (dither == DitherChoice::none) {
      for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_LE(
            l.frames[k].squaredError,
            w.frames[k].squaredError +
                36U * 3 * static_cast<std::uint64_t>(w.frames[k].opaquePixels));
    }
  }
}

TEST(Convert, GivesTheSameFramesAtAnyThreadCount) {
  // Frames of 256 x 256 and more are done in bands on threads.
  for (const TestClip& clip :
       {movingScene(6, 4), movingScene(2, 3, 256, 256), skyScene(6)})
    for (const PaletteChoice palette :
         {PaletteChoice::automatic, PaletteChoice::frame}) {
      for (const DitherChoice dither :
           {DitherChoice::automatic, DitherChoice::ordered,
            DitherChoice::diffusion}) {
        // The sky for the automatic choice alone, the others for the
        // dithering they are asked for.
        if ((clip.height == 96) != (dither == DitherChoice::automatic))
          continue;
        // The large frames once: what their bands share is the same.
        if (clip.width > 64 && (palette == PaletteChoice::frame ||
                                dither == DitherChoice::diffusion))
          continue;
        ColorSettings settings;
        settings.palette = palette;
        settings.dither = dither;
        settings.threads = 1;
        const Animation serial = convertClip(clip.view(), settings);
        for (const std::int32_t threads : {2, 7}) {
          settings.threads = threads;
          const Animation threaded = convertClip(clip.view(), settings);
          ASSERT_EQ(threaded.palettes, serial.palettes);
          ASSERT_EQ(threaded.frames.size(), serial.frames.size());
          for (std::size_t k = 0; k < serial.frames.size(); ++k) {
            const EncodedFrame &s = serial.frames[k], &t = threaded.frames[k];
            EXPECT_EQ(std::tie(s.left, s.top, s.width, s.height, s.palette,
                               s.transparent, s.disposal, s.squaredError),
                      std::tie(t.left, t.top, t.width, t.height, t.palette,
                               t.transparent, t.disposal, t.squaredError));
            EXPECT_EQ(s.indices, t.indices);
          }
        }
      }
    }
}

// The colors counted do not follow the threads that count them: frames of
// thousands of colors in runs, then a frame of one color, whose runs count
// however many colors came before it.
TEST(Convert, CountsTheSameColorsAtAnyThreadCount) {
  TestClip clip(4, 64, 128, 3);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const std::int32_t n = (y * clip.width + x) / 2;  // runs of two
        clip.set(k, y, x,
                 k == 3 ? Rgb{200, 100, 50}
                        : Rgb{static_cast<std::uint8_t>(n % 256),
                              static_cast<std::uint8_t>(n / 256), 7});
      }
  const ClipColors serial = countColors(clip.view(), 0, clip.frames, 1);
  for (const std::int32_t threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    const ClipColors threaded =
        countColors(clip.view(), 0, clip.frames, threads);
    ASSERT_EQ(threaded.flat.size(), serial.flat.size());
    for (std::size_t i = 0; i < serial.flat.size(); ++i) {
      EXPECT_EQ(threaded.flat[i].color, serial.flat[i].color);
      EXPECT_EQ(threaded.flat[i].count, serial.flat[i].count);
    }
    ASSERT_EQ(threaded.bins.size(), serial.bins.size());
    for (std::size_t i = 0; i < serial.bins.size(); ++i)
      EXPECT_EQ(std::tie(threaded.bins[i].index, threaded.bins[i].count,
                         threaded.bins[i].sum),
                std::tie(serial.bins[i].index, serial.bins[i].count,
                         serial.bins[i].sum));
  }
}

// Colors that cover many pixels come out exactly, whatever the dithering,
// though their bins hold many other pixels: black among near-black noise,
// white, and a plot's blue, beside a gradient of thousands of colors.
TEST(Convert, KeepsFrequentFlatColorsExactly) {
  const Rgb black = {0, 0, 0}, white = {255, 255, 255}, blue = {31, 119, 180};
  TestClip clip(4, 48, 64, 3);
  std::mt19937 random(5);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const auto n = static_cast<std::uint8_t>(random() % 4);
        Rgb c = {static_cast<std::uint8_t>(x * 4),
                 static_cast<std::uint8_t>(y * 5),
                 static_cast<std::uint8_t>(100 + k * 9)};
        if (y < 12)
          c = x < 16 ? black : Rgb{n, static_cast<std::uint8_t>(3 - n), n};
        if (y >= 12 && y < 18) c = white;
        if (y >= 18 && y < 21 && x > 10) c = blue;
        clip.set(k, y, x, c);
      }
  for (const DitherChoice dither :
       {DitherChoice::none, DitherChoice::ordered, DitherChoice::diffusion}) {
    SCOPED_TRACE(static_cast<int>(dither));
    ColorSettings settings;
    settings.dither = dither;
    const Animation a = convertClip(clip.view(), settings);
    checkShown(clip, a);
    const std::vector<Shown> shown = composite(a, clip.height, clip.width);
    for (std::size_t k = 0; k < shown.size(); ++k)
      for (std::int32_t y = 0; y < clip.height; ++y)
        for (std::int32_t x = 0; x < clip.width; ++x) {
          const std::uint8_t* p = clip.at(static_cast<std::int64_t>(k), y, x);
          const Rgb in = {p[0], p[1], p[2]};
          if (in != black && in != white && in != blue) continue;
          ASSERT_EQ(
              shown[k].color[static_cast<std::size_t>(y * clip.width + x)], in)
              << "frame " << k << " at " << x << ", " << y;
        }
  }
}

// A fade to black ends black: no pixel is left as an earlier, lighter
// frame showed it, whatever the dithering and the quality.
TEST(Convert, AFadeToBlackEndsBlack) {
  TestClip clip(8, 48, 64, 3);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        // Dim at the end: frame 4 is within a few levels of black.
        const double light =
            std::pow(std::max(0.0, 1.0 - static_cast<double>(k) / 5), 3);
        clip.set(k, y, x,
                 {static_cast<std::uint8_t>(x * 4 * light),
                  static_cast<std::uint8_t>((100 + y) * light),
                  static_cast<std::uint8_t>((x + y) * 2 * light)});
      }
  for (const std::int32_t quality : {1, 90}) {
    for (const DitherChoice dither :
         {DitherChoice::none, DitherChoice::ordered, DitherChoice::diffusion}) {
      SCOPED_TRACE("quality " + std::to_string(quality) + ", dither " +
                   std::to_string(static_cast<int>(dither)));
      ColorSettings settings;
      settings.quality = quality;
      settings.dither = dither;
      const Animation a = convertClip(clip.view(), settings);
      checkShown(clip, a);
      for (std::size_t k = 5; k < a.frames.size(); ++k)
        EXPECT_EQ(a.frames[k].squaredError, 0U) << "frame " << k;
    }
  }
}

// Under automatic, a clip of gradients is dithered, where bands would show,
// and its blurred error falls; a clip of texture (noise) is not dithered.
TEST(Convert, AutomaticDitherFollowsGradients) {
  const TestClip sky = skyScene(1);
  ColorSettings settings;
  ColorSettings none = settings;
  none.dither = DitherChoice::none;
  const Animation dithered = convertClip(sky.view(), settings);
  const Animation plain = convertClip(sky.view(), none);
  checkShown(sky, dithered);
  ASSERT_EQ(dithered.palettes, plain.palettes);
  EXPECT_NE(dithered.frames[0].indices, plain.frames[0].indices);
  EXPECT_LT(
      blurredError(sky, 0, composite(dithered, sky.height, sky.width)[0]),
      0.8 * blurredError(sky, 0, composite(plain, sky.height, sky.width)[0]));

  TestClip noise(2, 48, 64, 3);
  std::mt19937 random(3);
  for (std::uint8_t& b : noise.bytes) b = static_cast<std::uint8_t>(random());
  const Animation a = convertClip(noise.view(), settings);
  const Animation b = convertClip(noise.view(), none);
  ASSERT_EQ(a.palettes, b.palettes);
  for (std::size_t k = 0; k < a.frames.size(); ++k)
    EXPECT_EQ(a.frames[k].indices, b.frames[k].indices) << "frame " << k;
}

// A dithered area that stands still keeps its indices: frames 2 on draw
// none of its pixels, and it shows as frame 1 drew it, dithered.
TEST(Convert, AStillDitheredAreaKeepsItsIndices) {
  const TestClip sky = skyScene(5);
  ColorSettings settings;
  const Animation a = convertClip(sky.view(), settings);
  checkShown(sky, a);
  ColorSettings none = settings;
  none.dither = DitherChoice::none;
  EXPECT_NE(a.frames[0].indices,
            convertClip(sky.view(), none).frames[0].indices);
  const std::vector<Shown> shown = composite(a, sky.height, sky.width);
  for (std::size_t k = 1; k < a.frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const EncodedFrame& f = a.frames[k];
    EXPECT_EQ(a.frames[k].palette, a.frames[0].palette);
    for (std::int32_t y = 0; y < f.height; ++y)
      for (std::int32_t x = 0; x < f.width; ++x) {
        const std::int32_t sx = f.left + x, sy = f.top + y;
        const bool still = sx < sky.width / 2 || sy < sky.height / 3 ||
                           sy >= 2 * sky.height / 3;
        if (still) {
          EXPECT_EQ(f.indices[static_cast<std::size_t>(y * f.width + x)],
                    f.transparent)
              << sx << ", " << sy;
        }
      }
    EXPECT_GT(f.width * f.height, 0);
    for (std::int32_t y = 0; y < sky.height; ++y)
      for (std::int32_t x = 0; x < sky.width / 2; ++x) {
        const auto i = static_cast<std::size_t>(y * sky.width + x);
        ASSERT_EQ(shown[k].color[i], shown[0].color[i]) << x << ", " << y;
      }
  }
}

// A scene cut: the frames after it get a table of their own, where frames
// are large enough to pay for one; small frames share one table.
TEST(Convert, GivesAScenesColorsATableOfTheirOwn) {
  struct Case {
    const char* name;
    std::int32_t height, width;
    std::size_t tables;
  };
  const Case cases[] = {{"large frames", 192, 256, 2},
                        {"small frames", 48, 64, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClip clip(6, c.height, c.width, 3);
    for (std::int64_t k = 0; k < clip.frames; ++k)
      for (std::int32_t y = 0; y < clip.height; ++y)
        for (std::int32_t x = 0; x < clip.width; ++x) {
          const auto u = static_cast<std::uint8_t>(x * 255 / c.width);
          const auto v = static_cast<std::uint8_t>(y * 255 / c.height);
          clip.set(k, y, x,
                   k < 3 ? Rgb{u, v, static_cast<std::uint8_t>(k)}
                         : Rgb{static_cast<std::uint8_t>(k), u, v});
        }
    ColorSettings settings;
    settings.dither = DitherChoice::none;
    const Animation a = convertClip(clip.view(), settings);
    const double worst = checkShown(clip, a);
    std::vector<std::int32_t> used;
    for (const EncodedFrame& f : a.frames) used.push_back(f.palette);
    ASSERT_EQ(a.palettes.size(), c.tables);
    if (c.tables == 2) {
      EXPECT_EQ(used, (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1}));
      settings.palette = PaletteChoice::global;
      EXPECT_GT(worst,
                checkShown(clip, convertClip(clip.view(), settings)) + 3);
    }
  }
}

// Black covers a tenth of a clip, all but a few pixels of it in its first
// scene: after the cut, where it is rare and shares its bin with near-black
// pixels, it still decodes as black.
TEST(Convert, KeepsAClipsFrequentColorsExactInEveryTable) {
  TestClip clip(6, 192, 256, 3);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const auto u = static_cast<std::uint8_t>(x * 255 / clip.width);
        const auto v = static_cast<std::uint8_t>(y * 255 / clip.height);
        const bool black =
            k < 3 ? y < 40 : (y >= 100 && y < 104 && x >= 100 && x < 108);
        clip.set(k, y, x,
                 black   ? Rgb{0, 0, 0}
                 : k < 3 ? Rgb{u, v, static_cast<std::uint8_t>(k)}
                         : Rgb{static_cast<std::uint8_t>(k - 2),
                               static_cast<std::uint8_t>(u / 2),
                               static_cast<std::uint8_t>(v / 2)});
      }
  ColorSettings settings;
  const Animation a = convertClip(clip.view(), settings);
  checkShown(clip, a);
  ASSERT_GT(a.palettes.size(), 1U);
  const std::vector<Shown> shown = composite(a, clip.height, clip.width);
  for (std::size_t k = 0; k < shown.size(); ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const std::uint8_t* p = clip.at(static_cast<std::int64_t>(k), y, x);
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) continue;
        ASSERT_EQ(shown[k].color[static_cast<std::size_t>(y * clip.width + x)],
                  (Rgb{0, 0, 0}))
            << "frame " << k << " at " << x << ", " << y;
      }
}

// Quality moves the bytes and the error one way, from near-exact to tiny
// and rough; a budget is met by lowering it from the settings given, or it
// says what the smallest file reaches.
TEST(Convert, QualityAndABudgetTradeBytesForError) {
  // A gradient under noise that changes from frame to frame.
  TestClip clip(6, 48, 64, 3);
  std::mt19937 random(9);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const auto n = static_cast<std::int32_t>(random() % 7);
        clip.set(k, y, x,
                 {static_cast<std::uint8_t>(x * 3 + n),
                  static_cast<std::uint8_t>(y * 4 + n),
                  static_cast<std::uint8_t>(90 + x + y - n)});
      }
  std::uint64_t lastBytes = ~std::uint64_t{0}, lastError = 0;
  for (const std::int32_t quality : {100, 70, 40, 20, 1}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    ColorSettings settings;
    settings.quality = quality;
    const Animation a = convertClip(clip.view(), settings);
    checkShown(clip, a);
    std::uint64_t error = 0;
    for (const EncodedFrame& f : a.frames) error += f.squaredError;
    const std::uint64_t bytes = fileBytes(a, 1);
    EXPECT_LT(bytes, lastBytes);
    EXPECT_GT(error, lastError);
    lastBytes = bytes;
    lastError = error;
  }
  ColorSettings settings;
  const std::uint64_t whole = fileBytes(convertClip(clip.view(), settings), 2);
  for (const std::uint64_t budget : {whole * 2, whole * 4 / 5}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const Within w = convertWithin(clip.view(), settings, budget);
    EXPECT_TRUE(w.met);
    EXPECT_LE(w.bytes, budget);
    EXPECT_EQ(w.bytes, fileBytes(w.animation, 3));
    checkShown(clip, w.animation);
  }
  const Within none = convertWithin(clip.view(), settings, 100);
  EXPECT_FALSE(none.met);
  EXPECT_GT(none.bytes, 100U);
}

// A budget below what the settings given reach: the file is at most the
// budget, searched on the clip itself (6 frames) or on a sample of its
// frames (64: within 3 % of the budget, but where the bytes fall steeply
// with the quality, under the tolerance alone: there the search may run
// out of tries above 0.97), on one table (so that small frames are not
// refined, each on a table of its own); one far below takes a smaller
// table, and one no setting reaches says what the least reaches.
TEST(Convert, ABudgetIsMetWithinThreePercentUnderIt) {
  for (const std::int64_t frames : {6, 64}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    TestClip clip(frames, 48, 64, 3);
    std::mt19937 random(3);
    for (std::int64_t k = 0; k < clip.frames; ++k)
      for (std::int32_t y = 0; y < clip.height; ++y)
        for (std::int32_t x = 0; x < clip.width; ++x) {
          const auto n = static_cast<std::int32_t>(random() % 9);
          clip.set(k, y, x,
                   {static_cast<std::uint8_t>(x * 3 + k + n),
                    static_cast<std::uint8_t>(y * 4 + n),
                    static_cast<std::uint8_t>(200 - x - y + n)});
        }
    ColorSettings settings;
    settings.threads = 2;
    settings.palette = PaletteChoice::global;
    const std::uint64_t whole =
        fileBytes(convertClip(clip.view(), settings), 1);
    for (const auto& [share, near] :
         {std::pair{0.9, true}, {0.6, false}, {0.2, true}}) {
      SCOPED_TRACE("budget " + std::to_string(share));
      const auto budget =
          static_cast<std::uint64_t>(share * static_cast<double>(whole));
      const Within w = convertWithin(clip.view(), settings, budget);
      EXPECT_TRUE(w.met);
      EXPECT_LE(w.bytes, budget);
      // A clip of few frames takes steps of bytes a search of its own
      // qualities may not land between.
      if (frames > 6 && near) {
        EXPECT_GE(static_cast<double>(w.bytes),
                  0.97 * static_cast<double>(budget));
      }
      EXPECT_EQ(w.bytes, fileBytes(w.animation, 3));
      checkShown(clip, w.animation);
      if (share < 0.3) {
        for (const Palette& p : w.animation.palettes) EXPECT_LT(p.size(), 200U);
      }
    }
    const Within none = convertWithin(clip.view(), settings, whole / 100);
    EXPECT_FALSE(none.met);
    EXPECT_GT(none.bytes, whole / 100);
    EXPECT_EQ(none.bytes, fileBytes(none.animation, 1));
    ColorSettings least = settings;
    least.quality = 1;
    EXPECT_LE(none.bytes, fileBytes(convertClip(clip.view(), least), 1));
  }
}

// The quantizer on a smooth clip of thousands of colors, with a palette for
// the clip and one per frame.
TEST(Convert, QuantizesManyColorsClosely) {
  const TestClip clip = movingScene(4);
  for (const PaletteChoice palette :
       {PaletteChoice::global, PaletteChoice::frame}) {
    ColorSettings settings;
    settings.palette = palette;
    settings.dither = DitherChoice::none;
    const Animation a = convertClip(clip.view(), settings);
    EXPECT_GT(checkShown(clip, a), 36.0);
    for (const Palette& p : a.palettes) EXPECT_EQ(p.size(), 256U);
  }
}

// A patch of dark blues in the first frame alone, over a field of many
// colors that all frames share: the segment's table gives the patch few
// entries, so that frame gets a table of its own, which serves its worst
// block much better.
TEST(Convert, AFrameWithARegionOfItsOwnGetsItsOwnTable) {
  TestClip clip(8, 200, 256, 3);
  std::mt19937 random(5);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const bool patch = k == 0 && x < 48 && y < 48;
        const auto noise = static_cast<std::uint8_t>(random() % 24);
        clip.set(
            k, y, x,
            patch
                ? Rgb{static_cast<std::uint8_t>(10 + noise),
                      static_cast<std::uint8_t>(4 + y / 2),
                      static_cast<std::uint8_t>(40 + 2 * x + noise)}
                : Rgb{static_cast<std::uint8_t>(x),
                      static_cast<std::uint8_t>(64 + y),
                      static_cast<std::uint8_t>(128 + (x * 7 + y * 13) % 64)});
      }
  ColorSettings settings;
  settings.dither = DitherChoice::none;
  const Animation a = convertClip(clip.view(), settings);
  checkShown(clip, a);
  EXPECT_NE(a.frames[0].palette, a.frames[1].palette);
  settings.palette = PaletteChoice::global;
  const Animation one = convertClip(clip.view(), settings);
  ASSERT_EQ(one.palettes.size(), 1U);
  const auto patchError = [&](const Animation& animation) {
    const Shown first = composite(animation, clip.height, clip.width)[0];
    const ClipView view = clip.view();
    std::uint64_t error = 0;
    for (std::int32_t y = 0; y < 48; ++y)
      for (std::int32_t x = 0; x < 48; ++x) {
        const auto i = static_cast<std::size_t>(y * clip.width + x);
        error += static_cast<std::uint64_t>(squaredDistance(
            pixelAt(view, view.frame(0), static_cast<std::int64_t>(i)).rgb,
            first.color[i]));
      }
    return error;
  };
  EXPECT_LT(2 * patchError(a), patchError(one));
}

// A picture of many colors that stands still while a disc moves over it,
// and a white bar (a frequent flat color): on small frames the picture is
// refined frame after frame, a still pixel never shows worse than the
// frame before, and the bar stays white. A single table, asked for, keeps
// one.
TEST(Convert, RefinesAStillPictureWhileItStandsStill) {
  TestClip clip(12, 48, 64, 3);
  std::mt19937 random(3);
  std::vector<Rgb> picture(static_cast<std::size_t>(clip.height * clip.width));
  for (Rgb& c : picture)
    for (std::uint8_t& v : c) v = static_cast<std::uint8_t>(random() % 256);
  for (std::int64_t k = 0; k < clip.frames; ++k)
    for (std::int32_t y = 0; y < clip.height; ++y)
      for (std::int32_t x = 0; x < clip.width; ++x) {
        const std::int64_t dx = x - 8 - 4 * k, dy = y - 30;
        clip.set(k, y, x,
                 y < 6 ? Rgb{255, 255, 255}
                 : dx * dx + dy * dy < 25
                     ? Rgb{250, 40, 40}
                     : picture[static_cast<std::size_t>(y * clip.width + x)]);
      }
  ColorSettings settings;
  const Animation a = convertClip(clip.view(), settings);
  checkShown(clip, a);
  const std::vector<Shown> shown = composite(a, clip.height, clip.width);
  const ClipView view = clip.view();
  const auto error = [&](std::size_t k, std::size_t i) {
    return squaredDistance(
        pixelAt(view, view.frame(static_cast<std::int64_t>(k)),
                static_cast<std::int64_t>(i))
            .rgb,
        shown[k].color[i]);
  };
  for (std::size_t k = 1; k < shown.size(); ++k)
    for (std::size_t i = 0; i < picture.size(); ++i) {
      if (std::memcmp(view.frame(static_cast<std::int64_t>(k)) + i * 3,
                      view.frame(static_cast<std::int64_t>(k - 1)) + i * 3,
                      3) == 0) {
        ASSERT_LE(error(k, i), error(k - 1, i))
            << "frame " << k << " pixel " << i;
      }
      if (i < 6 * 64) {
        ASSERT_EQ(error(k, i), 0) << "frame " << k;
      }
    }
  const auto psnr = [](const EncodedFrame& f) {
    return 10 *
           std::log10(255.0 * 255.0 * 3 * static_cast<double>(f.opaquePixels) /
                      static_cast<double>(f.squaredError));
  };
  EXPECT_GT(psnr(a.frames.back()), psnr(a.frames.front()) + 3);
  settings.palette = PaletteChoice::global;
  const Animation one = convertClip(clip.view(), settings);
  EXPECT_EQ(one.palettes.size(), 1U);
  EXPECT_LT(psnr(one.frames.back()), psnr(a.frames.back()) - 3);
}

// A dark gradient fills few bins of the histogram, each holding a stretch
// of it: its colors are counted one by one, so that the table has all its
// entries along the gradient, not one per bin.
TEST(Convert, GivesAGradientOfFewBinsAFullTable) {
  TestClip clip(1, 64, 64, 3);
  std::vector<std::uint32_t> bins;
  for (std::int32_t y = 0; y < clip.height; ++y)
    for (std::int32_t x = 0; x < clip.width; ++x) {
      const Rgb c = {static_cast<std::uint8_t>(x / 2),
                     static_cast<std::uint8_t>(y / 2),
                     static_cast<std::uint8_t>((x + y) / 4)};
      clip.set(0, y, x, c);
      bins.push_back(binOf(c));
    }
  std::sort(bins.begin(), bins.end());
  bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
  ASSERT_LT(bins.size(), 200U);
  ColorSettings settings;
  settings.dither = DitherChoice::none;
  const Animation a = convertClip(clip.view(), settings);
  EXPECT_EQ(a.palettes[0].size(), 256U);
  EXPECT_GT(checkShown(clip, a), 50.0);
}

}  // namespace
}  // namespace quorb::color
