// The decode loop on its own thread, without a Decoder: a raw video decoder (each packet one
// frame at its packet's time) and a fake output that logs what it is given, against scripts of
// commands: plain play, absolute and relative seeks dropping until their target, the end of the
// input with and without a pending seek, flushes, pause, a frame the output has no room for, and
// the ways the loop ends.
#include "engine/decoder/decode_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/decoder/frame_output.h"
#include "engine/notify_text.h"
#include "gpu/ffmpeg_ptr.h"
#include "orvel/decoder_buffers.h"
#include "support/child_process.h"

namespace {

using orvel_test::WaitFor;

// A raw video decoder of 2x2 grey pictures whose packets are in milliseconds.
CodecContextPtr RawDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  if (codec == nullptr) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->width = 2;
  context->height = 2;
  context->pix_fmt = AV_PIX_FMT_GRAY8;
  context->pkt_timebase = AVRational{1, 1000};
  if (avcodec_open2(context.get(), codec, nullptr) != 0) return nullptr;
  return context;
}

// How the fake kind answers the loop's questions: as the video output, as the audio output of an
// input with video, or as a kind that takes every target as absolute and reports its seeks (the
// subtitle output of an input without video).
struct Kind {
  bool video;
  bool relative_seeks;
  bool reports_absolute;
};
constexpr Kind kVideo{true, true, true};
constexpr Kind kAudioBesideVideo{false, true, false};
constexpr Kind kAbsoluteOnly{false, false, true};

// Logs each thing the loop asks of it as one line, in order.
class FakeOutput final : public FrameOutput {
 public:
  FakeOutput(AVCodecContext* decoding, Kind kind)
      : FrameOutput(decoding, notify::kVideoDecodeCompleted, AVRational{1, 1000}), kind_(kind) {}

  void BeforeDecode(const AVPacket& packet, int64_t before_target) override {
    if (before_target >= 0) {
      Log("packet " + std::to_string(packet.pts) + " before " + std::to_string(before_target));
    }
  }
  void Flushed() override { Log("flush"); }
  void DropItem(std::unique_ptr<DecodeTask>& task) override {
    Log("drop " + std::to_string(task->GetFrame()->best_effort_timestamp));
    FrameOutput::DropItem(task);
  }
  bool Output(std::unique_ptr<DecodeTask>& task) override {
    const AVFrame* frame = task->GetFrame();
    if (frame == nullptr) {
      task.reset();
      return true;
    }
    if (refuse_.load()) {
      ++refused_;
      // As a video output whose software decoder could not be opened.
      if (end_.load()) ended_ = true;
      return false;
    }
    const bool seek = (task->GetFlags() & VIDEOBUFFER_FLAG_SEEK) != 0;
    Log("frame " + std::to_string(frame->best_effort_timestamp) + (seek ? " seek" : ""));
    task->ReceiveFrame();
    return true;
  }
  void ClearPool() override { Log("clear"); }
  bool ReportsSeek(bool relative) const override {
    return kind_.reports_absolute || (relative && kind_.relative_seeks);
  }
  bool IsVideo() const override { return kind_.video; }
  bool TakesRelativeSeeks() const override { return kind_.relative_seeks; }
  // The video output's rule: forward the first frame at least `target` past the position,
  // backward the first frame at or after the target.
  bool RelativeSeekReached(int64_t target, int64_t t, int64_t position) override {
    return target >= 0 ? t > position && t - position >= target
                       : t < position && position + target <= t;
  }
  void RelativeSeekDone(int64_t /*target*/, int64_t t) override {
    Log("relative done " + std::to_string(t));
  }

  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(line);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // While set, no frame finds room.
  std::atomic<bool> refuse_{false};
  std::atomic<int> refused_{0};
  // Set: the output ends at the next frame it has no room for.
  std::atomic<bool> end_{false};

 private:
  const Kind kind_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// A loop on a thread of its own, with its queues, its event and the seams a Decoder would give.
class LoopRun {
 public:
  explicit LoopRun(Kind kind) : decoder_(RawDecoder()), output_(decoder_.get(), kind) {
    commands_.SetWaker(&wake_);
  }
  ~LoopRun() { Stop(); }
  LoopRun(const LoopRun&) = delete;
  LoopRun& operator=(const LoopRun&) = delete;

  bool ready() const { return decoder_ != nullptr; }

  void Start() {
    thread_ = std::thread([this] {
      DecodeLoop loop(commands_, wake_, output_,
                      DecodeLoop::Seams{running_, answers_, [this] { return position_.load(); },
                                        [this](const char* text, uint32_t seek) {
                                          output_.Log(Note(text, seek));
                                        }});
      quit_ = loop.Run();
      ended_ = true;
    });
  }

  // Ends the loop by a quit, unless it has ended already.
  void Stop() {
    if (!thread_.joinable()) return;
    if (!ended_) Push(DECODERCMD_QUIT);
    thread_.join();
  }

  void Push(int32_t cmd, double value = 0, uint32_t arg = 0, uint32_t serial = 0) {
    auto* command = new DecoderCommand(cmd, "", value, arg);
    command->serial = serial;
    commands_.Push(command);
  }
  void PushFrame(int64_t ms) {
    PacketPtr packet(av_packet_alloc());
    ASSERT_TRUE(packet);
    ASSERT_EQ(av_new_packet(packet.get(), 4), 0);
    std::memset(packet->data, 0x80, 4);
    packet->pts = ms;
    packet->dts = ms;
    packet->duration = 40;
    packet->flags = AV_PKT_FLAG_KEY;
    commands_.Push(new DecoderCommand_DecodePacket(std::move(packet)));
  }

  // The seek completions sent so far, as "answer SERIAL" (with " video" from a video kind).
  std::vector<std::string> TakeAnswers() {
    std::vector<std::string> answers;
    while (DecoderCommand* command = answers_.Pop({})) {
      if (command->cmd == DECODERCMD_SEEKCOMPLETED) {
        answers.push_back("answer " + std::to_string(command->serial) +
                          (command->arg == kSeekCompletedByVideo ? " video" : ""));
      }
      delete command;
    }
    return answers;
  }

  bool Logged(const std::string& line) {
    for (const std::string& entry : output_.log()) {
      if (entry == line) return true;
    }
    return false;
  }

  FakeOutput& output() { return output_; }
  DecoderCommandQueue& commands() { return commands_; }
  platform::Event& wake() { return wake_; }
  std::atomic<int64_t>& position() { return position_; }
  std::atomic<bool>& running() { return running_; }
  bool ended() const { return ended_; }
  bool quit() const { return quit_; }

  // The end report of the loop's kind as logged: "end SEEK".
  static std::string Note(const char* text, uint32_t seek) {
    return text == notify::TypeOnly(notify::kVideoDecodeCompleted) ? "end " + std::to_string(seek)
                                                                   : std::string("note ") + text;
  }

 private:
  CodecContextPtr decoder_;
  FakeOutput output_;
  DecoderCommandQueue commands_;
  DecoderCommandQueue answers_;
  platform::Event wake_;
  std::atomic<bool> running_{true};
  std::atomic<int64_t> position_{0};
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> quit_{false};
};

// One command of a script; a DECODEPACKET is a frame at `value` ms.
struct Step {
  int32_t cmd;
  double value = 0;
  uint32_t arg = 0;
  uint32_t serial = 0;
};

Step Frame(int64_t ms) { return {DECODERCMD_DECODEPACKET, static_cast<double>(ms)}; }
Step Seek(double target, uint32_t serial, uint32_t arg = 0) {
  return {DECODERCMD_SEEK, target, arg, serial};
}

// Each script is queued whole before the loop starts and ends with an end of the input tagged
// 99, which the loop takes only after every packet before it is used up: its report is the last
// line of the log.
TEST(DecodeLoopTest, ScriptsOfCommands) {
  const struct {
    const char* name;
    Kind kind;
    int64_t position;
    std::vector<Step> steps;
    std::vector<std::string> log;
    std::vector<std::string> answers;
  } cases[] = {
      {"plain play",
       kVideo,
       0,
       {Frame(0), Frame(40), Frame(80)},
       {"frame 0", "frame 40", "frame 80", "end 99"},
       {}},
      {"absolute seek: frames before the target are dropped, the rest carry the seek's flag "
       "while it is pending",
       kVideo,
       0,
       {Seek(5000, 1), Frame(4960), Frame(4980), Frame(5000), Frame(5020)},
       {"packet 4960 before 5000", "drop 4960", "packet 4980 before 5000", "drop 4980",
        "packet 5000 before 5000", "frame 5000 seek", "frame 5020", "end 99"},
       {"answer 1 video"}},
      {"seek without a target: the first frame ends it",
       kVideo,
       0,
       {Seek(-1, 2), Frame(700), Frame(740)},
       {"frame 700 seek", "frame 740", "end 99"},
       {"answer 2 video"}},
      {"absolute seek of a kind that leaves the answer to the video",
       kAudioBesideVideo,
       0,
       {Seek(5000, 3), Frame(4980), Frame(5000)},
       {"packet 4980 before 5000", "drop 4980", "packet 5000 before 5000", "frame 5000 seek",
        "end 99"},
       {}},
      {"relative seek forward from the play position",
       kVideo,
       60000,
       {Seek(10000, 4, kSeekRelative), Frame(60000), Frame(65000), Frame(70000), Frame(70040)},
       {"drop 60000", "drop 65000", "relative done 70000", "frame 70000 seek", "frame 70040",
        "end 99"},
       {"answer 4 video"}},
      {"relative seek backward, answered by a kind beside the video too",
       kAudioBesideVideo,
       60000,
       {Seek(-10000, 5, kSeekRelative), Frame(40000), Frame(49960), Frame(50000), Frame(50040)},
       {"drop 40000", "drop 49960", "relative done 50000", "frame 50000 seek", "frame 50040",
        "end 99"},
       {"answer 5"}},
      {"a relative seek to a kind that takes every target as absolute",
       kAbsoluteOnly,
       60000,
       {Seek(5000, 6, kSeekRelative), Frame(4960), Frame(5000)},
       {"packet 4960 before 5000", "drop 4960", "packet 5000 before 5000", "frame 5000 seek",
        "end 99"},
       {"answer 6"}},
      {"end of the input without a pending seek",
       kVideo,
       0,
       {Frame(0), {DECODERCMD_ENDOFSTREAM, 0, 0, 7}, Frame(40)},
       {"frame 0", "end 7", "frame 40", "end 99"},
       {}},
      {"end of the input ends a pending seek: its answer comes, later frames are not dropped",
       kVideo,
       0,
       {Seek(60000, 8), Frame(10000), {DECODERCMD_ENDOFSTREAM, 0, 0, 7}, Frame(10040)},
       {"packet 10000 before 60000", "drop 10000", "end 7", "frame 10040", "end 99"},
       {"answer 8 video"}},
      {"end of the input ends a pending seek of a kind that does not answer it",
       kAudioBesideVideo,
       0,
       {Seek(60000, 9), Frame(10000), {DECODERCMD_ENDOFSTREAM, 0, 0, 7}, Frame(10040)},
       {"packet 10000 before 60000", "drop 10000", "end 7", "frame 10040", "end 99"},
       {}},
      {"flush of an absolute seek empties the pool",
       kVideo,
       0,
       {Frame(0), {DECODERCMD_FLUSH}, Frame(1000)},
       {"frame 0", "flush", "clear", "frame 1000", "end 99"},
       {}},
      {"flush of a relative seek leaves the pool to the target",
       kVideo,
       0,
       {Frame(0), {DECODERCMD_FLUSH, 0, kSeekRelative}, Frame(1000)},
       {"frame 0", "flush", "frame 1000", "end 99"},
       {}},
      {"flush of a relative seek, to a kind that takes every target as absolute",
       kAbsoluteOnly,
       0,
       {Frame(0), {DECODERCMD_FLUSH, 0, kSeekRelative}, Frame(1000)},
       {"frame 0", "flush", "clear", "frame 1000", "end 99"},
       {}},
      // The demux thread takes a seek only once the last one is no longer pending there, which
      // an answer of another kind may have ended; a seek that needs no target sends no SEEK
      // after its flush.
      {"a flush voids an earlier seek still pending here: the new place's frames go out",
       kVideo,
       0,
       {Seek(60000, 10, kSeekPrecise), {DECODERCMD_FLUSH}, Frame(10000), Frame(10040)},
       {"flush", "clear", "frame 10000", "frame 10040", "end 99"},
       {}},
      {"a flush voids an earlier relative seek",
       kVideo,
       50000,
       {Seek(10000, 11, kSeekRelative | kSeekPrecise), {DECODERCMD_FLUSH}, Frame(10000)},
       {"flush", "clear", "frame 10000", "end 99"},
       {}},
      {"after the flush the new seek's own target counts",
       kVideo,
       0,
       {Seek(60000, 12, kSeekPrecise),
        {DECODERCMD_FLUSH},
        Seek(20000, 13, kSeekPrecise),
        Frame(10000),
        Frame(20000)},
       {"flush", "clear", "packet 10000 before 20000", "drop 10000", "packet 20000 before 20000",
        "frame 20000 seek", "end 99"},
       {"answer 13 video"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(c.kind);
    ASSERT_TRUE(run.ready());
    run.position() = c.position;
    for (const Step& step : c.steps) {
      if (step.cmd == DECODERCMD_DECODEPACKET) {
        run.PushFrame(static_cast<int64_t>(step.value));
      } else {
        run.Push(step.cmd, step.value, step.arg, step.serial);
      }
    }
    run.Push(DECODERCMD_ENDOFSTREAM, 0, 0, 99);
    run.Start();
    EXPECT_TRUE(WaitFor([&] { return run.Logged("end 99"); }));
    run.Stop();
    EXPECT_EQ(run.output().log(), c.log);
    EXPECT_EQ(run.TakeAnswers(), c.answers);
  }
}

// Paused, the loop takes no packet, but every other command at once; a seek while paused takes
// packets until its frame has come.
TEST(DecodeLoopTest, PauseHoldsPacketsUnlessASeekNeedsThem) {
  LoopRun run(kVideo);
  ASSERT_TRUE(run.ready());
  run.Push(DECODERCMD_PAUSE);
  run.PushFrame(0);
  run.PushFrame(40);
  // Taken past the packets: once it is logged the loop has had a pass that held them.
  run.Push(DECODERCMD_FLUSH, 0, kSeekRelative);
  run.Start();
  ASSERT_TRUE(WaitFor([&] { return run.Logged("flush"); }));
  EXPECT_EQ(run.commands().GetPacketCount(), 2);

  run.Push(DECODERCMD_SEEK, -1, 0, 1);
  ASSERT_TRUE(WaitFor([&] { return run.Logged("frame 0 seek"); }));
  // The seek's frame has come: the next packet waits for the resume.
  EXPECT_EQ(run.commands().GetPacketCount(), 1);
  EXPECT_EQ(run.TakeAnswers(), std::vector<std::string>{"answer 1 video"});

  run.Push(DECODERCMD_RESUME);
  ASSERT_TRUE(WaitFor([&] { return run.Logged("frame 40"); }));
  run.Stop();
  EXPECT_EQ(run.output().log(), (std::vector<std::string>{"flush", "frame 0 seek", "frame 40"}));
}

// A frame the output has no room for waits in its task: the packets behind it stay queued (the
// end of the input too), other commands are taken at once, and the frame goes out once a buffer
// is free.
TEST(DecodeLoopTest, RefusedFrameWaitsWithThePacketsBehindIt) {
  LoopRun run(kVideo);
  ASSERT_TRUE(run.ready());
  run.output().refuse_ = true;
  run.PushFrame(0);
  run.PushFrame(40);
  run.Push(DECODERCMD_ENDOFSTREAM, 0, 0, 5);
  run.Start();
  // Asked again and again: each idle pass is bounded by the poll.
  ASSERT_TRUE(WaitFor([&] { return run.output().refused_.load() >= 3; }));
  EXPECT_EQ(run.commands().GetPacketCount(), 1);
  run.Push(DECODERCMD_PAUSE);
  ASSERT_TRUE(WaitFor([&] { return run.commands().Size() == 2; }));  // the packet and the end

  run.output().refuse_ = false;
  run.wake().Set();  // as a buffer come free does
  ASSERT_TRUE(WaitFor([&] { return run.Logged("frame 0"); }));
  EXPECT_EQ(run.commands().GetPacketCount(), 1);  // paused now
  run.Push(DECODERCMD_RESUME);
  ASSERT_TRUE(WaitFor([&] { return run.Logged("end 5"); }));
  run.Stop();
  EXPECT_EQ(run.output().log(), (std::vector<std::string>{"frame 0", "frame 40", "end 5"}));
}

// The flush of an absolute seek drops a frame that waited for room, which belongs to the old
// position; that of a relative seek leaves it to the seek's target.
TEST(DecodeLoopTest, FlushDropsAWaitingFrameOfAnAbsoluteSeek) {
  const struct {
    const char* name;
    uint32_t arg;
    std::vector<std::string> log;
  } cases[] = {
      {"absolute", 0, {"flush", "clear", "frame 1000"}},
      {"relative", kSeekRelative, {"flush", "frame 0", "frame 1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(kVideo);
    ASSERT_TRUE(run.ready());
    run.output().refuse_ = true;
    run.PushFrame(0);
    run.Start();
    ASSERT_TRUE(WaitFor([&] { return run.output().refused_.load() >= 1; }));
    run.Push(DECODERCMD_FLUSH, 0, c.arg);
    ASSERT_TRUE(WaitFor([&] { return run.Logged("flush"); }));
    run.PushFrame(1000);
    run.output().refuse_ = false;
    run.wake().Set();
    ASSERT_TRUE(WaitFor([&] { return run.Logged("frame 1000"); }));
    run.Stop();
    EXPECT_EQ(run.output().log(), c.log);
  }
}

// The loop ends on a quit (true), on the decoder's stop and when its output can decode no more
// (false), even while a frame waits for room.
TEST(DecodeLoopTest, EndsOnAQuitAStopOrAnOutputThatEnded) {
  enum class End { kQuit, kStop, kOutput };
  const struct {
    const char* name;
    End end;
    bool quit;
  } cases[] = {
      {"quit", End::kQuit, true},
      {"stop", End::kStop, false},
      {"output ended", End::kOutput, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(kVideo);
    ASSERT_TRUE(run.ready());
    run.output().refuse_ = true;
    run.PushFrame(0);
    run.Start();
    ASSERT_TRUE(WaitFor([&] { return run.output().refused_.load() >= 1; }));
    switch (c.end) {
      case End::kQuit:
        run.Push(DECODERCMD_QUIT);
        break;
      case End::kStop:
        run.running() = false;
        run.wake().Set();
        break;
      case End::kOutput:
        run.output().end_ = true;
        break;
    }
    EXPECT_TRUE(WaitFor([&] { return run.ended(); }));
    run.Stop();
    EXPECT_EQ(run.quit(), c.quit);
  }
}

}  // namespace
