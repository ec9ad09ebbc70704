// quorb beside giflib on the same pixels, in one run.
//
// Two figures per workload:
//   encoder: the GIF stream written to memory, quorb's block chain against
//            giflib's EGifPutScreenDesc / EGifPutImageDesc / EGifPutLine;
//   file:    what a user waits for: whole calls of zntFunction through our
//            host, each writing its file from open to close, against giflib
//            writing the same file.
// At the end a table gives ns per pixel, output bytes, the ratio of the two
// times, and the peak heap of writing one file.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "blocks/color_table.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "host/host_array.h"
#include "host/load_module.h"
#include "lzw/image_data.h"

namespace {

namespace fs = std::filesystem;
using quorb::host::ElementType;

struct Workload {
  std::string name;
  int width, height, frames, colors;
  bool filePerFrame;  // each frame its own file
  std::vector<uint8_t> pixels;
  std::vector<double> colormap;  // 3 x colors, 0 to 1

  size_t framePixels() const { return size_t(width) * size_t(height); }
  size_t pixelCount() const { return framePixels() * size_t(frames); }
  int files() const { return filePerFrame ? frames : 1; }
  int framesPerFile() const { return filePerFrame ? 1 : frames; }
};

std::vector<double> rainbow(int colors) {
  std::vector<double> map;
  for (int i = 0; i < colors; ++i) {
    const double t = i / double(colors);
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t));
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t + 2.094));
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t + 4.188));
  }
  return map;
}

Workload plasma() {
  Workload w{"plasma", 640, 480, 60, 256, false, {}, rainbow(256)};
  w.pixels.resize(w.pixelCount());
  size_t i = 0;
  for (int f = 0; f < w.frames; ++f) {
    for (int y = 0; y < w.height; ++y) {
      for (int x = 0; x < w.width; ++x) {
        const double dx = x - 320.0, dy = y - 240.0;
        const double v = std::sin(x / 16.0) + std::sin(y / 8.0 + f / 5.0) +
                         std::sin((x + y) / 16.0 + f / 7.0) +
                         std::sin(std::sqrt(dx * dx + dy * dy) / 8.0 - f / 3.0);
        w.pixels[i++] = uint8_t((v + 4.0) / 8.0 * 255.999);
      }
    }
  }
  return w;
}

Workload noise() {
  Workload w{"noise", 640, 480, 20, 256, false, {}, rainbow(256)};
  std::mt19937 random(2026);
  w.pixels.resize(w.pixelCount());
  for (auto& p : w.pixels) p = uint8_t(random() & 0xFF);
  return w;
}

Workload cartoon() {
  Workload w{"cartoon", 1920, 1080, 10, 16, false, {}, rainbow(16)};
  w.pixels.resize(w.pixelCount());
  for (int f = 0; f < w.frames; ++f) {
    uint8_t* frame = w.pixels.data() + size_t(f) * w.framePixels();
    for (int y = 0; y < w.height; ++y) {
      std::fill_n(frame + size_t(y) * w.width, w.width,
                  uint8_t(y < 700 ? 1 : 2));
    }
    for (int s = 0; s < 12; ++s) {
      const int cx = (200 + s * 150 + f * (10 + s * 3)) % w.width;
      const int cy = 150 + (s * 83 + f * 7 * (s % 3)) % 800;
      const int r = 40 + s * 9;
      const auto color = uint8_t(3 + s);
      for (int y = std::max(0, cy - r); y < std::min(w.height, cy + r); ++y) {
        for (int x = std::max(0, cx - r); x < std::min(w.width, cx + r); ++x) {
          const bool inside =
              s % 2 == 0 || (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
          if (inside) frame[size_t(y) * w.width + size_t(x)] = color;
        }
      }
    }
  }
  return w;
}

Workload gradient() {
  Workload w{"gradient", 4096, 4096, 1, 256, false, {}, rainbow(256)};
  w.pixels.resize(w.pixelCount());
  for (int y = 0; y < w.height; ++y) {
    for (int x = 0; x < w.width; ++x) {
      w.pixels[size_t(y) * 4096 + size_t(x)] = uint8_t((x + y) >> 5);
    }
  }
  return w;
}

Workload small() {
  Workload w{"small", 32, 32, 10000, 256, true, {}, rainbow(256)};
  std::mt19937 random(7);
  w.pixels.resize(w.pixelCount());
  for (int f = 0; f < w.frames; ++f) {
    const int kind = f % 3;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        uint8_t v = kind == 0   ? uint8_t(random() & 0xFF)
                    : kind == 1 ? uint8_t((x + y + f) & 0xFF)
                                : uint8_t(((x / 8) ^ (y / 8)) * 40 + f % 7);
        w.pixels[size_t(f) * 1024 + size_t(y) * 32 + size_t(x)] = v;
      }
    }
  }
  return w;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {plasma(), noise(), cartoon(),
                                            gradient(), small()};
  return all;
}

// ---- encoder figure: streams written to memory ----

// One stream per file, built as the module builds it for a new file.
void quorbStreams(const Workload& w, std::FILE* sink) {
  for (int file = 0; file < w.files(); ++file) {
    const uint8_t* first = w.pixels.data() + size_t(file) * w.framePixels() *
                                                 size_t(w.framesPerFile());
    auto header = std::make_unique<quorb::Header>("GIF", "89a");
    auto screen = std::make_unique<quorb::LogicalScreenDescriptor>(
        w.width, w.height, 0, 0, quorb::TableFlag::present,
        quorb::SortFlag::unsorted, w.colors);
    auto table =
        std::make_unique<quorb::ColorTable>(w.colormap.data(), w.colors);
    auto control =
        std::make_unique<quorb::GraphicControlExtension>(0, false, 4, -1);
    auto descriptor = std::make_unique<quorb::ImageDescriptor>(
        0, 0, w.width, w.height, quorb::TableFlag::absent,
        quorb::InterlaceFlag::progressive, quorb::SortFlag::unsorted, 0);
    auto data = std::make_unique<quorb::ImageData>(first, w.width, w.height,
                                                   screen->bits);
    header->next = screen.get();
    screen->next = table.get();
    table->next = control.get();
    control->next = descriptor.get();
    descriptor->next = data.get();
    header->write(sink);
    for (int f = 1; f < w.framesPerFile(); ++f) {
      data->pixels = first + size_t(f) * w.framePixels();
      control->write(sink);
    }
    std::fputc(0x3B, sink);
  }
}

struct Memory {
  std::vector<uint8_t> bytes;
};

int toMemory(GifFileType* gif, const GifByteType* data, int length) {
  auto* memory = static_cast<Memory*>(gif->UserData);
  memory->bytes.insert(memory->bytes.end(), data, data + length);
  return length;
}

ColorMapObject* giflibMap(const Workload& w) {
  const int entries = 1 << quorb::bitsForCount(w.colors);
  std::vector<GifColorType> colors(size_t(entries), GifColorType{0, 0, 0});
  for (int i = 0; i < w.colors; ++i) {
    colors[size_t(i)] = {quorb::componentByte(w.colormap[size_t(3 * i)]),
                         quorb::componentByte(w.colormap[size_t(3 * i + 1)]),
                         quorb::componentByte(w.colormap[size_t(3 * i + 2)])};
  }
  return GifMakeMapObject(entries, colors.data());
}

// giflib writing the same streams: screen, global map, and per frame a
// graphic control extension, a descriptor and the lines.
void giflibStream(GifFileType* gif, const Workload& w, const uint8_t* first,
                  std::vector<uint8_t>& line) {
  ColorMapObject* map = giflibMap(w);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w.width, w.height, 8, 0, map);
  const unsigned char control[4] = {0, 4, 0, 0};
  for (int f = 0; f < w.framesPerFile(); ++f) {
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, w.width, w.height, false, nullptr);
    // EGifPutLine masks its input in place, so it gets a copy of the frame.
    const uint8_t* frame = first + size_t(f) * w.framePixels();
    line.assign(frame, frame + w.framePixels());
    EGifPutLine(gif, line.data(), int(w.framePixels()));
  }
  GifFreeMapObject(map);
}

void giflibStreams(const Workload& w, Memory& memory,
                   std::vector<uint8_t>& line) {
  for (int file = 0; file < w.files(); ++file) {
    int error = 0;
    GifFileType* gif = EGifOpen(&memory, toMemory, &error);
    giflibStream(gif, w,
                 w.pixels.data() +
                     size_t(file) * w.framePixels() * size_t(w.framesPerFile()),
                 line);
    EGifCloseFile(gif, &error);
  }
}

// ---- file figure: whole files from open to close ----

fs::path outputDir() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                           : fs::temp_directory_path();
    fs::path d = base / ("quorb-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const quorb::host::LoadedModule& module() {
  static const quorb::host::LoadedModule loaded(QUORB_MODULE_PATH);
  return loaded;
}

void moduleFiles(const Workload& w) {
  using namespace quorb::host;
  const std::string name =
      (outputDir() / ("quorb-" + w.name + ".gif")).string();
  HostArray filename = charArray(name);
  HostArray colormap = wrapArray(ElementType::float64, {3, w.colors},
                                 const_cast<double*>(w.colormap.data()));
  HostArray zero = scalar(0), none = scalar(-1), delay = scalar(4);
  HostArray comment = emptyArray(ElementType::char8);
  HostArray leftTop = row({0, 0}),
            screen = row({double(w.width), double(w.height)});
  for (int file = 0; file < w.files(); ++file) {
    auto* first = const_cast<uint8_t*>(w.pixels.data()) +
                  size_t(file) * w.framePixels() * size_t(w.framesPerFile());
    HostArray image = wrapArray(
        ElementType::uint8, {w.width, w.height, 1, w.framesPerFile()}, first);
    const CallResult result = module().call(
        {&image, &colormap, &filename, &zero, &zero, &zero, &delay, &none,
         &comment, &zero, &zero, &none, &leftTop, &screen});
    if (!result.ok()) throw std::runtime_error(result.identifier);
  }
}

void giflibFiles(const Workload& w, std::vector<uint8_t>& line) {
  const std::string name =
      (outputDir() / ("giflib-" + w.name + ".gif")).string();
  for (int file = 0; file < w.files(); ++file) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    giflibStream(gif, w,
                 w.pixels.data() +
                     size_t(file) * w.framePixels() * size_t(w.framesPerFile()),
                 line);
    EGifCloseFile(gif, &error);
  }
}

// ---- registration and the summary ----

std::map<std::string, double> outputBytes;  // per file, by benchmark name
std::map<std::string, long long> heapPeak;  // of one file, by benchmark name

void registerWorkload(const Workload& w) {
  const std::string name = w.name;
  benchmark::RegisterBenchmark(
      ("encoder/quorb/" + name).c_str(),
      [&w](benchmark::State& state) {
        static std::vector<char> buffer(size_t(96) << 20);
        std::FILE* sink = fmemopen(buffer.data(), buffer.size(), "wb");
        long bytes = 0;
        for (auto _ : state) {
          std::fseek(sink, 0, SEEK_SET);
          quorbStreams(w, sink);
          std::fflush(sink);
          bytes = std::ftell(sink);
        }
        std::fclose(sink);
        outputBytes["encoder/quorb/" + w.name] = double(bytes) / w.files();
      })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("encoder/giflib/" + name).c_str(),
                               [&w](benchmark::State& state) {
                                 Memory memory;
                                 memory.bytes.reserve(size_t(96) << 20);
                                 std::vector<uint8_t> line;
                                 for (auto _ : state) {
                                   memory.bytes.clear();
                                   giflibStreams(w, memory, line);
                                 }
                                 outputBytes["encoder/giflib/" + w.name] =
                                     double(memory.bytes.size()) / w.files();
                               })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("file/quorb/" + name).c_str(),
      [&w](benchmark::State& state) {
        for (auto _ : state) moduleFiles(w);
        outputBytes["file/quorb/" + w.name] =
            double(fs::file_size(outputDir() / ("quorb-" + w.name + ".gif")));
      })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("file/giflib/" + name).c_str(),
      [&w](benchmark::State& state) {
        std::vector<uint8_t> line;
        for (auto _ : state) giflibFiles(w, line);
        outputBytes["file/giflib/" + w.name] =
            double(fs::file_size(outputDir() / ("giflib-" + w.name + ".gif")));
      })
      ->Unit(benchmark::kMillisecond);
}

// Peak heap of writing one file of each workload, both ways.
void measureHeap() {
  for (const Workload& w : workloads()) {
    Workload one = w;
    if (one.filePerFrame) one.frames = 1;
    std::vector<uint8_t> line;
    line.reserve(
        one.pixelCount());  // the frame copy giflib needs is not its own state
    heapPeak["quorb/" + w.name] =
        quorb::bench::peakHeapDuring([&] { moduleFiles(one); });
    heapPeak["giflib/" + w.name] =
        quorb::bench::peakHeapDuring([&] { giflibFiles(one, line); });
  }
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The fastest repetition of each: the least disturbed by the machine.
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name;
      const double ms = run.GetAdjustedRealTime();
      auto it = msPerIteration_.find(name);
      if (it == msPerIteration_.end() || ms < it->second)
        msPerIteration_[name] = ms;
    }
  }

  void printSummary() const {
    std::printf("\n%-9s %-8s %12s %12s %7s %14s %14s\n", "figure", "workload",
                "quorb ns/px", "giflib ns/px", "ratio", "quorb bytes",
                "giflib bytes");
    for (const char* figure : {"encoder", "file"}) {
      for (const Workload& w : workloads()) {
        const std::string q = std::string(figure) + "/quorb/" + w.name;
        const std::string g = std::string(figure) + "/giflib/" + w.name;
        if (!msPerIteration_.count(q) || !msPerIteration_.count(g)) continue;
        const double qns = msPerIteration_.at(q) * 1e6 / double(w.pixelCount());
        const double gns = msPerIteration_.at(g) * 1e6 / double(w.pixelCount());
        std::printf("%-9s %-8s %12.3f %12.3f %7.3f %14.0f %14.0f\n", figure,
                    w.name.c_str(), qns, gns, qns / gns,
                    outputBytes.count(q) ? outputBytes.at(q) : 0.0,
                    outputBytes.count(g) ? outputBytes.at(g) : 0.0);
      }
    }
    std::printf("\npeak heap of writing one file (bytes)\n");
    for (const Workload& w : workloads()) {
      std::printf("%-8s quorb %8lld  giflib %8lld\n", w.name.c_str(),
                  heapPeak.at("quorb/" + w.name),
                  heapPeak.at("giflib/" + w.name));
    }
  }

 private:
  std::map<std::string, double> msPerIteration_;
};

}  // namespace

int main(int argc, char** argv) {
  // By default every benchmark runs five times, the two encoders' runs
  // interleaved, and the summary takes the fastest of each; flags given on
  // the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.2";
  args.insert(args.begin() + 1, {repetitions, interleave, minTime});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (const Workload& w : workloads()) registerWorkload(w);
  measureHeap();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  std::error_code ignored;
  fs::remove_all(outputDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
