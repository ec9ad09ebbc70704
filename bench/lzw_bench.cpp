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

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "bench/workloads.h"
#include "blocks/color_table.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "host/gif_arguments.h"
#include "host/host_array.h"
#include "host/load_module.h"
#include "lzw/image_data.h"

namespace {

namespace fs = std::filesystem;
using quorb::host::ElementType;

using quorb::bench::Workload;

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all =
      quorb::bench::makeWorkloads(quorb::bench::WorkloadSize::full);
  return all;
}

// ---- encoder figure: streams written to memory ----

// One stream per file, built as the module builds it for a new file.
void quorbStreams(const Workload& w, std::FILE* sink) {
  for (int file = 0; file < w.files(); ++file) {
    const uint8_t* first = w.fileFrames(file);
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
      data->setPixels(first + size_t(f) * w.framePixels());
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
    giflibStream(gif, w, w.fileFrames(file), line);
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
  GifArguments call((outputDir() / ("quorb-" + w.name + ".gif")).string());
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
  }
}

void giflibFiles(const Workload& w, std::vector<uint8_t>& line) {
  const std::string name =
      (outputDir() / ("giflib-" + w.name + ".gif")).string();
  for (int file = 0; file < w.files(); ++file) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    giflibStream(gif, w, w.fileFrames(file), line);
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
