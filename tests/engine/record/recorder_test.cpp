// Recorder fed the packets of a generated clip, its notifications taken by a fake sink that notes
// what the folder and the registry hold as each arrives: a completed recording, each way one is
// dropped, a start that fails, and which URLs prepare the registry.
#include "engine/record/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/record/stream_record.h"
#include "engine/record/stream_record_config.h"
#include "record/open_clip.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using orvel_test::CommandOutput;
using orvel_test::MediaPath;

constexpr char kOpen[] = "{\"type\":\"streamRecordOpen\"}";
constexpr char kCompleted[] = "{\"type\":\"streamRecordCompleted\"}";
constexpr char kDropped[] = "{\"type\":\"streamRecordCloseAndDelFile\"}";

std::string Probe(const std::string& path, const std::string& entries) {
  return CommandOutput("ffprobe -v error " + entries + " -of csv=p=0 '" + path + "' 2>/dev/null");
}

// The files in `folder` but the registry's own.
std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != StreamRecordConfig::kFileName) files.push_back(entry.path());
  }
  return files;
}

// A notification as the sink took it, with what stood in the folder and the registry then.
struct Heard {
  std::string text;
  std::vector<std::string> files;
  std::vector<StreamRecordInfo> records;
  std::string streams;  // ffprobe's stream types of the one file, when there was one
};

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : folder_(temp_.path() + "/"), registry_(folder_) {}

  std::unique_ptr<Recorder> Start(const std::string& url, const AVFormatContext* input,
                                  StreamRecordConfig* registry = nullptr) {
    return Recorder::Start(url, input, registry != nullptr ? registry : &registry_,
                           [this](const std::string& text) { Take(text); });
  }
  void Take(const std::string& text) {
    Heard heard{text, Recordings(folder_), registry_.Records(), ""};
    if (heard.files.size() == 1)
      heard.streams = Probe(heard.files[0], "-show_entries stream=codec_type");
    heard_.push_back(heard);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Heard& heard : heard_) texts.push_back(heard.text);
    return texts;
  }
  // Hands the recorder the input's packets, as the demux thread does; `limit` < 0: all of them.
  static void Feed(AVFormatContext* input, Recorder& recorder, int limit = -1) {
    PacketPtr packet(av_packet_alloc());
    for (int n = 0; n != limit && av_read_frame(input, packet.get()) >= 0; ++n) {
      const int64_t pts = packet->pts;
      recorder.Write(packet.get());
      EXPECT_EQ(packet->pts, pts);  // the demuxed packet is left as it was
      av_packet_unref(packet.get());
    }
  }

  orvel_test::TempFolder temp_;
  const std::string folder_;
  StreamRecordConfig registry_;
  std::vector<Heard> heard_;
};

TEST_F(RecorderTest, CompletedRecordingIsFinishedAndMarkedBeforeItIsTold) {
  FormatContextPtr input = OpenClip(MediaPath("clip.mp4"));
  ASSERT_TRUE(input);
  const std::string url = "http://h/v/clip.mp4";
  auto recorder = Start(url, input.get());
  ASSERT_TRUE(recorder);
  ASSERT_EQ(Texts(), std::vector<std::string>{kOpen});
  EXPECT_TRUE(heard_[0].files.empty());  // told before the file is made
  Feed(input.get(), *recorder);
  recorder->Complete();

  ASSERT_EQ(Texts(), (std::vector<std::string>{kOpen, kCompleted}));
  // An mp4 is readable only once its trailer is written: the file was finished when the host
  // heard of it, and its record completed.
  const Heard& completed = heard_[1];
  ASSERT_EQ(completed.files.size(), 1u);
  EXPECT_EQ(completed.streams, "video\naudio\n");
  ASSERT_EQ(completed.records.size(), 1u);
  EXPECT_EQ(completed.records[0].playurl, url);
  EXPECT_EQ(completed.records[0].completed, 1);

  // Nothing more is recorded or told, and the file stays when the recorder goes.
  recorder->Complete();
  recorder->Discontinuity();
  recorder.reset();
  EXPECT_EQ(heard_.size(), 2u);
  EXPECT_EQ(Recordings(folder_), completed.files);
  EXPECT_EQ(registry_.FindRecordedFile(url), completed.files[0]);
  EXPECT_NEAR(std::atof(Probe(completed.files[0], "-show_entries format=duration").c_str()),
              input->duration / 1e6, 0.25);
}

TEST_F(RecorderTest, DroppedRecordingIsGoneBeforeItIsTold) {
  const struct {
    const char* what;
    std::function<void(Recorder&)> end;  // null: the recorder is destroyed still open
    bool told;
  } cases[] = {
      {"timestamps jumped", [](Recorder& r) { r.Discontinuity(); }, true},
      {"input broken off", [](Recorder& r) { r.BrokenOff(AVERROR(EIO)); }, true},
      {"stalled read", [](Recorder& r) { r.BrokenOff(AVERROR_EXIT); }, true},
      {"destroyed while recording", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard_.clear();
    FormatContextPtr input = OpenClip(MediaPath("clip.mp4"));
    ASSERT_TRUE(input);
    auto recorder = Start("http://h/live/stream", input.get());
    ASSERT_TRUE(recorder);
    Feed(input.get(), *recorder, 40);
    ASSERT_EQ(Recordings(folder_).size(), 1u);
    if (c.end) {
      c.end(*recorder);
      // Once dropped, the end of the input completes nothing.
      recorder->Complete();
    }
    recorder.reset();

    std::vector<std::string> expected{kOpen};
    if (c.told) expected.push_back(kDropped);
    ASSERT_EQ(Texts(), expected);
    if (c.told) {
      EXPECT_TRUE(heard_[1].files.empty());
      EXPECT_TRUE(heard_[1].records.empty());
    }
    EXPECT_TRUE(Recordings(folder_).empty());
    EXPECT_TRUE(registry_.Records().empty());
    EXPECT_EQ(orvel_test::ReadText(folder_ + StreamRecordConfig::kFileName), "");
  }
}

TEST_F(RecorderTest, StartThatMakesNoFileTellsOnlyTheOpen) {
  FormatContextPtr clip = OpenClip(MediaPath("clip.mp4"));
  FormatContextPtr mkv = OpenClip(MediaPath("clip.mkv"));
  ASSERT_TRUE(clip && mkv);
  StreamRecordConfig missing_folder(folder_ + "missing/");
  const struct {
    const char* what;
    const AVFormatContext* input;
    StreamRecordConfig* registry;
  } cases[] = {
      {"folder missing", clip.get(), &missing_folder},
      // FLV takes one video and one audio stream: the mkv's second audio and its subtitles make
      // the header fail.
      {"header refused", mkv.get(), &registry_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard_.clear();
    EXPECT_EQ(Start("http://h/live/stream", c.input, c.registry), nullptr);
    EXPECT_EQ(Texts(), std::vector<std::string>{kOpen});
    EXPECT_TRUE(Recordings(folder_).empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ + "missing"));
  }
}

// The registry is loaded, with the limit given, only for a URL that a record can hold.
TEST_F(RecorderTest, OnlyARecordableUrlPreparesTheRegistry) {
  const std::string ok = "http://h/live/stream?token=1";
  std::string longest = ok + "&pad=";
  longest.append(RecordContextBlock::kTextSize - 1 - longest.size(), 'a');
  const struct {
    const char* what;
    std::string url;
    bool recordable;
  } cases[] = {
      {"plain URL", ok, true},
      {"longest URL", longest, true},
      {"URL too long", longest + "a", false},
      {"line feed", ok + "\nx", false},
      {"carriage return", ok + "\rx", false},
      {"blank", ok + " x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvel_test::TempFolder temp;
    const std::string folder = temp.path() + "/";
    // Two completed recordings and one never finished.
    const std::vector<std::string> names = {"a_20260101000000.flv", "b_20260101000001.flv",
                                            "c_20260101000002.flv"};
    {
      std::ofstream file(folder + StreamRecordConfig::kFileName);
      file << "http://h/a " << names[0] << " " << folder << " 1\r\n";
      file << "http://h/b " << names[1] << " " << folder << " 1\r\n";
      file << "http://h/c " << names[2] << " " << folder << " 0\r\n";
    }
    for (const std::string& name : names) std::ofstream(folder + name) << "x";
    StreamRecordConfig registry(folder);

    EXPECT_EQ(Recorder::PrepareRegistry(c.url, 1, &registry), c.recordable);
    if (c.recordable) {
      // Loaded: the unfinished one goes, and the oldest beyond the limit of one.
      ASSERT_EQ(registry.Records().size(), 1u);
      EXPECT_EQ(registry.Records()[0].playurl, "http://h/b");
      EXPECT_EQ(Recordings(folder), std::vector<std::string>{folder + names[1]});
    } else {
      EXPECT_TRUE(registry.Records().empty());
      EXPECT_EQ(Recordings(folder).size(), 3u);
    }
  }
}

}  // namespace
