// quorb beside giflib and cgif on the same pixels, in one run.
//
// Each figure is what a user waits for: whole files, from open to close, of
// the five workloads (bench/workloads.h). quorb writes through zntFunction
// and our host, twice: with QUORB_THREADS=1 (serial) and with its default
// threads. giflib (EGifPutLine) and cgif (cgif_addframe, no optimisations)
// write the same frames with the same global table and delay.
//
// At the end a table gives ns per input pixel of each writer, the time of
// writing quorb's bytes alone (no encoding: the floor a threaded call can
// approach), the ratios of serial quorb to cgif and to giflib and of
// threaded to serial quorb, the output bytes, and each writer's peak extra
// heap while writing one file.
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

#include "bench/heap_peak.h"
#include "bench/workloads.h"
#include "blocks/block.h"
#include "blocks/color_table.h"
#include "host/gif_arguments.h"
#include "host/host_array.h"
#include "host/load_module.h"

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

void quorbSerialFiles(const Workload& w) {
  setThreads("1");
  quorbFiles(w, "quorb-1t");
  setThreads(startingThreads());
}

void quorbThreadedFiles(const Workload& w) {
  setThreads(startingThreads());
  quorbFiles(w, "quorb");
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

// ---- registration and the summary ----

struct Writer {
  const char* name;
  void (*files)(const Workload&);
};

const Writer kWriters[] = {{"quorb-1t", quorbSerialFiles},
                           {"quorb", quorbThreadedFiles},
                           {"giflib", giflibFiles},
                           {"cgif", cgifFiles},
                           {"write", writeAloneFiles}};

std::map<std::string, double> outputBytes;  // of one file, by writer/workload
std::map<std::string, long long> heapPeak;  // of one file, by writer/workload

void registerWorkload(const Workload& w) {
  for (const Writer& writer : kWriters) {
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
    for (const Writer& writer : kWriters) {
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
      std::string name = run.run_name.function_name;
      msPerIteration_[name.substr(name.find('/') + 1)] =
          run.GetAdjustedRealTime();
    }
  }

  void printSummary() const {
    std::printf("\nns per input pixel, whole files (median of the runs)\n");
    std::printf("%-9s %9s %9s %9s %9s %9s   %11s %11s %11s\n", "workload",
                "quorb-1t", "quorb", "giflib", "cgif", "write", "1t/cgif",
                "1t/giflib", "quorb/1t");
    for (const Workload& w : workloads()) {
      const auto ns = [&](const char* writer) {
        const auto it =
            msPerIteration_.find(std::string(writer) + "/" + w.name);
        return it == msPerIteration_.end()
                   ? 0.0
                   : it->second * 1e6 / double(w.pixelCount());
      };
      const double serial = ns("quorb-1t"), threaded = ns("quorb"),
                   giflib = ns("giflib"), cgif = ns("cgif"),
                   write = ns("write");
      std::printf("%-9s %9.3f %9.3f %9.3f %9.3f %9.3f   %11.3f %11.3f %11.3f\n",
                  w.name.c_str(), serial, threaded, giflib, cgif, write,
                  serial / cgif, serial / giflib, threaded / serial);
    }
    std::printf("\noutput bytes of one file\n");
    for (const Workload& w : workloads()) {
      std::printf("%-9s", w.name.c_str());
      for (const Writer& writer : kWriters) {
        const std::string key = std::string(writer.name) + "/" + w.name;
        std::printf(" %s %10.0f", writer.name,
                    outputBytes.count(key) ? outputBytes.at(key) : 0.0);
      }
      std::printf("\n");
    }
    std::printf("\npeak extra heap of writing one file (KiB)\n");
    for (const Workload& w : workloads()) {
      std::printf("%-9s", w.name.c_str());
      for (const Writer& writer : kWriters) {
        std::printf(
            " %s %8.0f", writer.name,
            double(heapPeak.at(std::string(writer.name) + "/" + w.name)) /
                1024.0);
      }
      std::printf("\n");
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
  measureHeap();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  std::error_code ignored;
  fs::remove_all(outputDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
