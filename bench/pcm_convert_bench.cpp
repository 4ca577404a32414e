// PcmConvert's throughput against libswresample doing the same conversion on the same buffer,
// printed at the end as a ratio per conversion (above 1: PcmConvert is faster).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/pcm_convert.h"
#include "time_reporter.h"

namespace {

// Runs each conversion in the table three ways: PcmConvert, libswresample with its default filter
// and libswresample with a filter size of 2. A row is passed by value to BM_PcmConvert and BM_Swr,
// which both get their input from SourceBlock, so they work on identical bytes. The row's name,
// behind a prefix for the converter, is the key under which PrintRatios finds the times again, so
// the prefixes there and in main must agree.
struct Conversion {
  const char* name;
  // Frames count one sample per channel. PcmConvert is given no rates, only the two frame counts,
  // so these must follow the rates: 1024 * 44100 / 48000 = 940.8, entered as 940.
  int src_channels, src_bits, src_frames, src_rate;
  int dst_channels, dst_bits, dst_frames, dst_rate;
  // Goes to PcmConvert alone; MakeSwr does not read it.
  int mode;
};

// The system's own use first: 16-bit stereo, linear, resampled for the playback speed.
const Conversion kConversions[] = {
    {"speed50-s16stereo-linear", 2, 16, 1024, 44100, 2, 16, 2048, 88200, 1},
    {"speed200-s16stereo-linear", 2, 16, 1024, 44100, 2, 16, 512, 22050, 1},
    {"48k-to-44k1-s16stereo-linear", 2, 16, 1024, 48000, 2, 16, 940, 44100, 1},
    {"48k-to-44k1-s16stereo-cubic", 2, 16, 1024, 48000, 2, 16, 940, 44100, 2},
    {"format-u8mono-to-s16stereo", 1, 8, 1024, 44100, 2, 16, 1024, 44100, 0},
};

std::vector<uint8_t> SourceBlock(const Conversion& c) {
  // 1024 frames of 16-bit stereo make 1024 * 2 * 16 / 8 = 4096 bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(c.src_frames) * c.src_channels * c.src_bits / 8);
  uint32_t state = 7;
  for (auto& b : bytes) {
    // The unsigned product wraps at 32 bits by design. The top byte is used because the low bits
    // of such a generator repeat after short periods.
    state = state * 1664525 + 1013904223;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof(text));
  return text;
}

struct SwrFree {
  // swr_free wants the address of the pointer and nulls it; here that is the deleter's own copy.
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

SwrPtr MakeSwr(const Conversion& c, int filter_size) {
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, c.src_channels);
  av_channel_layout_default(&out_layout, c.dst_channels);
  // Both formats are the packed ones, with channels interleaved, which is why BM_Swr passes a
  // single plane each way.
  AVSampleFormat in_fmt = c.src_bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  AVSampleFormat out_fmt = c.dst_bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  SwrContext* raw = nullptr;
  int err = swr_alloc_set_opts2(&raw, &out_layout, out_fmt, c.dst_rate, &in_layout, in_fmt,
                                c.src_rate, 0, nullptr);
  // Owned before the error check, so that every return below frees the context.
  SwrPtr swr(raw);
  if (err < 0) {
    std::fprintf(stderr, "swr_alloc_set_opts2: %s\n", ErrorText(err).c_str());
    return nullptr;
  }
  // 0 keeps the library's default. The option has to be set before swr_init, which builds the
  // filter from it.
  if (filter_size > 0) {
    err = av_opt_set_int(swr.get(), "filter_size", filter_size, 0);
    if (err < 0) {
      std::fprintf(stderr, "filter_size: %s\n", ErrorText(err).c_str());
      return nullptr;
    }
  }
  err = swr_init(swr.get());
  if (err < 0) {
    std::fprintf(stderr, "swr_init: %s\n", ErrorText(err).c_str());
    return nullptr;
  }
  return swr;
}

void BM_PcmConvert(benchmark::State& state, Conversion c) {
  std::vector<uint8_t> src = SourceBlock(c);
  std::vector<uint8_t> dst(static_cast<size_t>(c.dst_frames) * c.dst_channels * c.dst_bits / 8);
  for (auto _ : state) {
    int r = PcmConvert(dst.data(), c.dst_channels, c.dst_bits, c.dst_frames, src.data(),
                       c.src_channels, c.src_bits, c.src_frames, c.mode);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Items are output frames, as in BM_Swr, so the two rates can be compared.
  state.SetItemsProcessed(state.iterations() * c.dst_frames);
}

void BM_Swr(benchmark::State& state, Conversion c, int filter_size) {
  // One context serves all iterations, so the repeated block is resampled as a continuous stream
  // and set-up is not timed.
  SwrPtr swr = MakeSwr(c, filter_size);
  if (!swr) {
    state.SkipWithError("libswresample set-up failed");
    return;
  }
  std::vector<uint8_t> src = SourceBlock(c);
  // Room for the block and what the resampler holds back.
  const int capacity = c.dst_frames * 2 + 256;
  std::vector<uint8_t> dst(static_cast<size_t>(capacity) * c.dst_channels * c.dst_bits / 8);
  // Summed from the return values because the count can differ between calls: 940.8 frames a block
  // cannot come out as a whole number each time.
  int64_t frames_out = 0;
  for (auto _ : state) {
    const uint8_t* in[] = {src.data()};
    uint8_t* out[] = {dst.data()};
    int n = swr_convert(swr.get(), out, capacity, in, c.src_frames);
    if (n < 0) {
      state.SkipWithError(("swr_convert: " + ErrorText(n)).c_str());
      return;
    }
    frames_out += n;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(frames_out);
}

void PrintRatios(const TimeReporter& reporter) {
  std::printf("\nlibswresample time / PcmConvert time, same block (above 1: PcmConvert faster)\n");
  for (const Conversion& c : kConversions) {
    const double ours = reporter.Time(std::string("PcmConvert/") + c.name);
    if (ours <= 0) continue;
    for (const char* peer : {"swr-default", "swr-2tap"}) {
      const double theirs = reporter.Time(std::string(peer) + "/" + c.name);
      if (theirs <= 0) continue;
      // The peer's time is on top, so 2.00 means PcmConvert took half as long.
      std::printf("  %-32s vs %-12s %6.2f\n", c.name, peer, theirs / ours);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Conversion& c : kConversions) {
    benchmark::RegisterBenchmark((std::string("PcmConvert/") + c.name).c_str(), BM_PcmConvert, c);
    // libswresample's default windowed-sinc filter, and its shortest one, closest to linear.
    benchmark::RegisterBenchmark((std::string("swr-default/") + c.name).c_str(), BM_Swr, c, 0);
    benchmark::RegisterBenchmark((std::string("swr-2tap/") + c.name).c_str(), BM_Swr, c, 2);
  }
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
