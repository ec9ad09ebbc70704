// quorb beside giflib and cgif on the same pixels, in one run.
//
// Each figure is what a user waits for: whole files, from open to close, of
// the five workloads (bench/workloads.h). quorb writes through zntFunction
// and our host at 1, 2, 4, 8 and 15 threads (QUORB_THREADS). giflib
// (EGifPutLine) and cgif (cgif_addframe, no optimisations) write the same
// frames with the same global table and delay: Debian's cgif, and the cgif
// of a checkout when the build was given one (QUORB_CGIF_SOURCE).
//
// One large frame each of the gradient and a plot (makeLargeFrames) is
// encoded in memory, no file: by LzwEncoder on one thread, and in bands
// (lzw/banded_encoder.h) at 1, 2, 4, 8 and 15 threads, each encoder kept
// from one run to the next as a caller writing many frames keeps it.
//
// Every run is interleaved with the others, and the summary takes the
// median of each. Its tables: ns per input pixel of one thread against the
// fastest peer; the scaling of each workload's calls with threads beside
// the time of writing quorb's bytes alone (no encoding: the floor a
// threaded call can approach); the large frames in bands against one
// thread, in time and in bytes; the output bytes; and each writer's peak
// extra heap while writing one file.
#include <benchmark/benchmark.h>
#include <cgif.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cgif_source.h"
#include "bench/heap_peak.h"
#include "bench/workloads.h"
#include "blocks/block.h"
#include "blocks/color_table.h"
#include "lzw/banded_encoder.h"
#include "lzw/lzw_encoder.h"
#include "tests/host/gif_arguments.h"
#include "tests/host/host_array.h"
#include "tests/host/load_module.h"

namespace {

namespace fs = std::filesystem;
using quorb::bench::Workload;

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all =
      quorb::bench::makeWorkloads(quorb::bench::WorkloadSize::full);
  return all;
}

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

std::string outputPath(const std::string& writer, const Workload& w) {
  return (outputDir() / (writer + "-" + w.name + ".gif")).string();
}

// The global table as bytes, padded with black to 2^bits entries.
std::vector<uint8_t> paletteBytes(const Workload& w) {
  const int entries = 1 << quorb::bitsForCount(w.colors);
  std::vector<uint8_t> bytes(size_t(entries) * 3, 0);
  for (size_t i = 0; i < size_t(w.colors) * 3; ++i)
    bytes[i] = quorb::componentByte(w.colormap[i]);
  return bytes;
}

// ---- quorb: whole calls of zntFunction through our host ----

const quorb::host::LoadedModule& module() {
  static const quorb::host::LoadedModule loaded(QUORB_MODULE_PATH);
  return loaded;
}

// QUORB_THREADS as the bench was started with, for the default runs.
const std::optional<std::string>& startingThreads() {
  static const std::optional<std::string> value = []() {
    const char* text = std::getenv("QUORB_THREADS");
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
  }();
  return value;
}

void setThreads(const std::optional<std::string>& value) {
  if (value.has_value()) {
    setenv("QUORB_THREADS", value->c_str(), 1);
  } else {
    unsetenv("QUORB_THREADS");
  }
}

// Writes the workload's files through zntFunction to path, one call per
// file; then hands each file's index to after.
void quorbFilesAt(const Workload& w, const std::string& path,
                  const std::function<void(int)>& after = {}) {
  using namespace quorb::host;
  GifArguments call(path);
  call.colormap(wrapArray(ElementType::float64, {3, w.colors},
                          const_cast<double*>(w.colormap.data())))
      .delay(4)
      .screen(w.width, w.height);
  for (int file = 0; file < w.files(); ++file) {
    call.image(wrapArray(ElementType::uint8,
                         {w.width, w.height, 1, w.framesPerFile()},
                         const_cast<uint8_t*>(w.fileFrames(file))));
    const CallResult result = module().call(call.inputs());
    if (!result.ok()) throw std::runtime_error(result.identifier);
    if (after) after(file);
  }
}

void quorbFiles(const Workload& w, const std::string& writer) {
  quorbFilesAt(w, outputPath(writer, w));
}

// The files quorb writes, as bytes, for writing them alone.
const std::vector<std::vector<char>>& quorbBytes(const Workload& w) {
  static std::map<std::string, std::vector<std::vector<char>>> cache;
  auto& files = cache[w.name];
  if (files.empty()) {
    const std::string path = outputPath("bytes", w);
    quorbFilesAt(w, path, [&](int) {
      std::vector<char> bytes(fs::file_size(path));
      std::FILE* in = std::fopen(path.c_str(), "rb");
      if (in == nullptr ||
          std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
        throw std::runtime_error("read back");
      std::fclose(in);
      files.push_back(std::move(bytes));
    });
  }
  return files;
}

// What writing alone costs: quorb's bytes over the old file, no encoding.
// Beside the threaded figure it shows how well writing overlaps the
// compressing.
void writeAloneFiles(const Workload& w) {
  const std::string path = outputPath("write", w);
  for (const std::vector<char>& bytes : quorbBytes(w)) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("fopen");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
}

// The thread counts of the scaling: quorb-1t to quorb-15t.
constexpr int kThreadCounts[] = {1, 2, 4, 8, 15};

template <int threads>
void quorbFilesOn(const Workload& w) {
  const std::string name = "quorb-" + std::to_string(threads) + "t";
  setThreads(std::to_string(threads));
  quorbFiles(w, name);
  setThreads(startingThreads());
}

// ---- giflib: screen, global map, and per frame a graphic control
// extension, a descriptor and the lines ----

void giflibFiles(const Workload& w) {
  const std::vector<uint8_t> palette = paletteBytes(w);
  std::vector<GifColorType> colors(palette.size() / 3);
  for (size_t i = 0; i < colors.size(); ++i)
    colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  // EGifPutLine masks its input in place, so it gets a copy of each frame.
  std::vector<uint8_t> line(w.framePixels());
  const std::string path = outputPath("giflib", w);
  const unsigned char control[4] = {0, 4, 0, 0};
  for (int file = 0; file < w.files(); ++file) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w.width, w.height, 8, 0, map);
    for (int f = 0; f < w.framesPerFile(); ++f) {
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
      EGifPutImageDesc(gif, 0, 0, w.width, w.height, false, nullptr);
      const uint8_t* frame = w.fileFrames(file) + size_t(f) * w.framePixels();
      line.assign(frame, frame + w.framePixels());
      EGifPutLine(gif, line.data(), int(w.framePixels()));
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
  }
}

// ---- cgif: one global table, each frame added as it is ----

void cgifFiles(const Workload& w) {
  std::vector<uint8_t> palette = paletteBytes(w);
  const std::string path = outputPath("cgif", w);
  for (int file = 0; file < w.files(); ++file) {
    CGIF_Config config{};
    config.pGlobalPalette = palette.data();
    config.path = path.c_str();
    config.attrFlags =
        w.framesPerFile() > 1 ? CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_LOOP : 0;
    config.width = uint16_t(w.width);
    config.height = uint16_t(w.height);
    config.numGlobalPaletteEntries = uint16_t(palette.size() / 3);
    CGIF* gif = cgif_newgif(&config);
    if (gif == nullptr) throw std::runtime_error("cgif_newgif");
    for (int f = 0; f < w.framesPerFile(); ++f) {
      CGIF_FrameConfig frame{};
      frame.pImageData = const_cast<uint8_t*>(w.fileFrames(file)) +
                         size_t(f) * w.framePixels();
      frame.delay = 4;
      if (cgif_addframe(gif, &frame) != CGIF_OK)
        throw std::runtime_error("cgif_addframe");
    }
    if (cgif_close(gif) != CGIF_OK) throw std::runtime_error("cgif_close");
  }
}

// The cgif of a checkout, when there is one.
void cgifSourceFiles(const Workload& w) {
  quorb::bench::cgifSourceFiles(w, paletteBytes(w), outputPath("cgif-src", w));
}

// ---- one large frame, in memory ----

class CountingSink final : public quorb::ByteSink {
 public:
  void put(const uint8_t* /*bytes*/, size_t count) override { bytes += count; }
  size_t bytes = 0;
};

const std::vector<Workload>& largeFrames() {
  static const std::vector<Workload> all = quorb::bench::makeLargeFrames();
  return all;
}

int32_t codeSizeOf(const Workload& w) {
  return std::max(2, quorb::bitsForCount(w.colors));
}

std::map<std::string, double> frameBytes;  // by way/frame

void registerLargeFrame(const Workload& w) {
  const std::string serialKey = "serial/" + w.name;
  benchmark::RegisterBenchmark(("frame/" + serialKey).c_str(),
                               [&w, serialKey](benchmark::State& state) {
                                 quorb::LzwEncoder encoder;
                                 CountingSink sink;
                                 for (auto _ : state) {
                                   sink.bytes = 0;
                                   encoder.encode(w.pixels.data(),
                                                  int64_t(w.pixelCount()),
                                                  codeSizeOf(w), sink);
                                 }
                                 frameBytes[serialKey] = double(sink.bytes);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const int threads : kThreadCounts) {
    const std::string key = "bands-" + std::to_string(threads) + "t/" + w.name;
    benchmark::RegisterBenchmark(
        ("frame/" + key).c_str(),
        [&w, threads, key](benchmark::State& state) {
          quorb::BandedEncoder encoder;
          CountingSink sink;
          for (auto _ : state) {
            sink.bytes = 0;
            encoder.encode(w.pixels.data(), int64_t(w.pixelCount()), w.width,
                           codeSizeOf(w), threads, sink);
          }
          frameBytes[key] = double(sink.bytes);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// ---- registration and the summary ----

struct Writer {
  const char* name;
  void (*files)(const Workload&);
  bool peer;
};

std::vector<Writer> writers() {
  std::vector<Writer> all = {{"quorb-1t", quorbFilesOn<1>, false},
                             {"quorb-2t", quorbFilesOn<2>, false},
                             {"quorb-4t", quorbFilesOn<4>, false},
                             {"quorb-8t", quorbFilesOn<8>, false},
                             {"quorb-15t", quorbFilesOn<15>, false},
                             {"giflib", giflibFiles, true},
                             {"cgif", cgifFiles, true}};
  if (quorb::bench::cgifSourceBuilt()) {
    all.push_back({"cgif-src", cgifSourceFiles, true});
  }
  all.push_back({"write", writeAloneFiles, false});
  return all;
}

std::map<std::string, double> outputBytes;  // of one file, by writer/workload
std::map<std::string, long long> heapPeak;  // of one file, by writer/workload

void registerWorkload(const Workload& w) {
  for (const Writer& writer : writers()) {
    const std::string key = std::string(writer.name) + "/" + w.name;
    benchmark::RegisterBenchmark(
        ("file/" + key).c_str(),
        [&w, writer, key](benchmark::State& state) {
          for (auto _ : state) writer.files(w);
          outputBytes[key] = double(fs::file_size(outputPath(writer.name, w)));
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// Peak heap of writing one file of each workload, each way.
void measureHeap() {
  for (const Workload& w : workloads()) {
    Workload one = w;
    if (one.filePerFrame) one.frames = 1;
    for (const Writer& writer : writers()) {
      heapPeak[std::string(writer.name) + "/" + w.name] =
          quorb::bench::peakHeapDuring([&] { writer.files(one); });
    }
  }
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions of each.
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
        continue;
      // file/WRITER/WORKLOAD by WRITER/WORKLOAD, frame/... whole.
      std::string name = run.run_name.function_name;
      if (name.rfind("file/", 0) == 0) name = name.substr(5);
      msPerIteration_[name] = run.GetAdjustedRealTime();
    }
  }

  void printSummary() const {
    printPeers();
    printScaling();
    printLargeFrames();
    std::printf("\noutput bytes of one file\n");
    for (const Workload& w : workloads()) {
      std::printf("%-9s", w.name.c_str());
      for (const Writer& writer : writers()) {
        const std::string key = std::string(writer.name) + "/" + w.name;
        std::printf(" %s %10.0f", writer.name,
                    outputBytes.count(key) ? outputBytes.at(key) : 0.0);
      }
      std::printf("\n");
    }
    std::printf("\npeak extra heap of writing one file (KiB)\n");
    for (const Workload& w : workloads()) {
      std::printf("%-9s", w.name.c_str());
      for (const Writer& writer : writers()) {
        std::printf(
            " %s %8.0f", writer.name,
            double(heapPeak.at(std::string(writer.name) + "/" + w.name)) /
                1024.0);
      }
      std::printf("\n");
    }
  }

 private:
  // ms of a run by its name (way/workload), 0 when it did not run.
  double ms(const std::string& key) const {
    const auto it = msPerIteration_.find(key);
    return it == msPerIteration_.end() ? 0.0 : it->second;
  }
  double nsPerPixel(const std::string& writer, const Workload& w) const {
    return ms(writer + "/" + w.name) * 1e6 / double(w.pixelCount());
  }

  void printPeers() const {
    std::printf("\nns per input pixel, whole files, one thread\n");
    std::printf("%-9s %9s", "workload", "quorb-1t");
    for (const Writer& writer : writers()) {
      if (writer.peer) std::printf(" %9s", writer.name);
    }
    std::printf("   %-9s %13s\n", "fastest", "1t/fastest");
    for (const Workload& w : workloads()) {
      const double serial = nsPerPixel("quorb-1t", w);
      std::printf("%-9s %9.3f", w.name.c_str(), serial);
      const char* fastest = "";
      double best = 0;
      for (const Writer& writer : writers()) {
        if (!writer.peer) continue;
        const double ns = nsPerPixel(writer.name, w);
        std::printf(" %9.3f", ns);
        if (ns > 0 && (best == 0 || ns < best)) {
          best = ns;
          fastest = writer.name;
        }
      }
      std::printf("   %-9s %13.3f\n", fastest, best > 0 ? serial / best : 0);
    }
  }

  void printScaling() const {
    std::printf(
        "\nthreads: ns per input pixel, whole files, and the share of "
        "one thread's time\n%-9s %9s",
        "workload", "write");
    for (const int threads : kThreadCounts) std::printf(" %7dt", threads);
    for (const int threads : kThreadCounts) {
      if (threads > 1) std::printf(" %5dt/1t", threads);
    }
    std::printf("\n");
    for (const Workload& w : workloads()) {
      std::printf("%-9s %9.3f", w.name.c_str(), nsPerPixel("write", w));
      for (const int threads : kThreadCounts) {
        std::printf(" %8.3f",
                    nsPerPixel("quorb-" + std::to_string(threads) + "t", w));
      }
      const double serial = nsPerPixel("quorb-1t", w);
      for (const int threads : kThreadCounts) {
        if (threads == 1) continue;
        const double ns =
            nsPerPixel("quorb-" + std::to_string(threads) + "t", w);
        std::printf(" %9.3f", serial > 0 ? ns / serial : 0);
      }
      std::printf("\n");
    }
  }

  void printLargeFrames() const {
    std::printf(
        "\none large frame in bands, in memory: ms, the share of one "
        "thread's serial time, and bytes against the serial stream\n");
    for (const Workload& w : largeFrames()) {
      const std::string serialKey = "serial/" + w.name;
      const double serial = ms("frame/" + serialKey);
      const double serialBytes =
          frameBytes.count(serialKey) ? frameBytes.at(serialKey) : 0.0;
      std::printf("%s %d x %d, %d colors: serial %.2f ms, %.0f bytes\n",
                  w.name.c_str(), w.width, w.height, w.colors, serial,
                  serialBytes);
      for (const int threads : kThreadCounts) {
        const std::string key =
            "bands-" + std::to_string(threads) + "t/" + w.name;
        const double time = ms("frame/" + key);
        const double bytes = frameBytes.count(key) ? frameBytes.at(key) : 0.0;
        std::printf("  %2d threads %9.2f ms %7.3f of serial, %+.2f %% bytes\n",
                    threads, time, serial > 0 ? time / serial : 0,
                    serialBytes > 0 ? (bytes / serialBytes - 1) * 100 : 0);
      }
    }
  }

 private:
  std::map<std::string, double> msPerIteration_;
};

}  // namespace

int main(int argc, char** argv) {
  // By default every benchmark runs five times, the writers' runs
  // interleaved, and the summary takes the median of each; flags given on
  // the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.2";
  args.insert(args.begin() + 1, {repetitions, interleave, minTime});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  startingThreads();
  for (const Workload& w : workloads()) registerWorkload(w);
  for (const Workload& w : largeFrames()) registerLargeFrame(w);
  measureHeap();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  std::error_code ignored;
  fs::remove_all(outputDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
