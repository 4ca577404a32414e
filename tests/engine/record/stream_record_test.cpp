// StreamRecord on real clips: the remuxed file (streams, duration, timestamps from the base), the
// registry after a completed and an abandoned recording, the open failures and odd packets.
#include "engine/record/stream_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "decoder_harness.h"
#include "engine/record/stream_record_config.h"
#include "record/open_clip.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using orvel_test::CommandOutput;
using orvel_test::MediaPath;

// Hands every packet of the input to the recording, as the demux thread does.
int WriteAll(AVFormatContext* input, StreamRecord* record) {
  int written = 0;
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input, packet.get()) >= 0) {
    const int64_t pts = packet->pts;
    const uint8_t* data = packet->data;
    record->WritePacket(packet.get());
    // The demuxed packet stays the caller's, as it was.
    EXPECT_EQ(packet->pts, pts);
    EXPECT_EQ(packet->data, data);
    av_packet_unref(packet.get());
    ++written;
  }
  return written;
}

// ffprobe's values for `entries`, one a line.
std::string Probe(const std::string& path, const std::string& entries) {
  return CommandOutput("ffprobe -v error " + entries + " -of csv=p=0 '" + path + "'");
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    n += entry.path().filename() != StreamRecordConfig::kFileName;
  }
  return n;
}

class StreamRecordTest : public ::testing::Test {
 protected:
  StreamRecordTest() : folder_(temp_.path() + "/"), registry_(folder_) {}

  std::unique_ptr<StreamRecord> Record(const AVFormatContext* input, const std::string& url,
                                       const char* extension = StreamRecord::kDefaultExtension) {
    return std::make_unique<StreamRecord>(RecordContextBlock{url, input}, url, nullptr, extension,
                                          &registry_);
  }

  orvel_test::TempFolder temp_;
  const std::string folder_;
  StreamRecordConfig registry_;
};

TEST_F(StreamRecordTest, CompletedRecordingHoldsEveryStreamAndIsRegistered) {
  const struct {
    std::string clip;
    std::string url;
    std::string extension;
    std::string streams;
  } cases[] = {
      {"two_audio.mp4", "http://h/v/two_audio.mp4", "mp4", "video\naudio\naudio\n"},
      {"clip.ts", "http://h/live/stream", "flv", "video\naudio\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FormatContextPtr input = OpenClip(MediaPath(c.clip));
    ASSERT_TRUE(input);
    auto record = Record(input.get(), c.url);
    const std::string path = record->output_path();
    EXPECT_EQ(path.substr(path.size() - c.extension.size()), c.extension);
    ASSERT_EQ(record->OpenOutput(), 0);
    WriteAll(input.get(), record.get());
    record->SetCompleted();
    record.reset();

    EXPECT_EQ(Probe(path, "-show_entries stream=codec_type"), c.streams);
    EXPECT_NEAR(std::atof(Probe(path, "-show_entries format=duration").c_str()),
                input->duration / 1e6, 0.25);
    // The file starts at the base, whatever clock the stream had (MPEG-TS starts at 1.4 s).
    EXPECT_LT(std::atof(Probe(path, "-show_entries format=start_time").c_str()), 0.1);
    EXPECT_EQ(registry_.FindRecordedFile(c.url), path);
    ASSERT_EQ(registry_.Records().back().completed, 1);
  }
}

TEST_F(StreamRecordTest, AbandonedRecordingLosesFileAndRecord) {
  FormatContextPtr input = OpenClip(MediaPath("clip.mp4"));
  ASSERT_TRUE(input);
  auto record = Record(input.get(), "http://h/v/clip.mp4");
  const std::string path = record->output_path();
  ASSERT_EQ(record->OpenOutput(), 0);
  WriteAll(input.get(), record.get());
  EXPECT_TRUE(access(path.c_str(), F_OK) == 0);
  record.reset();
  EXPECT_FALSE(access(path.c_str(), F_OK) == 0);
  EXPECT_TRUE(registry_.Records().empty());
  EXPECT_EQ(registry_.FindRecordedFile("http://h/v/clip.mp4"), "");
}

TEST_F(StreamRecordTest, NewRecordingOfAUrlReplacesTheOldOne) {
  FormatContextPtr input = OpenClip(MediaPath("clip.mp4"));
  ASSERT_TRUE(input);
  auto first = Record(input.get(), "http://h/v/clip.mp4");
  ASSERT_EQ(first->OpenOutput(), 0);
  first->SetCompleted();
  const std::string old_path = first->output_path();
  first.reset();
  ASSERT_TRUE(access(old_path.c_str(), F_OK) == 0);
  sleep(1);  // a new stamp, so a new name
  auto second = Record(input.get(), "http://h/v/clip.mp4");
  EXPECT_FALSE(access(old_path.c_str(), F_OK) == 0);
  EXPECT_NE(second->output_path(), old_path);
  EXPECT_EQ(registry_.Records().size(), 1u);
}

// A record whose file could not be deleted lends its name to the next recording of its URL:
// whatever stands at that name but a regular file is neither played nor written through.
TEST_F(StreamRecordTest, NothingButARegularFileIsPlayedOrWrittenAtARecordingsName) {
  FormatContextPtr input = OpenClip(MediaPath("clip.mp4"));
  ASSERT_TRUE(input);
  orvel_test::TempFolder elsewhere;
  const std::string victim = elsewhere.Path("victim.mp4");
  std::ofstream(victim) << "precious";
  const std::string url = "http://h/v/clip.mp4";
  const std::string name = "clip_20260101000000.mp4";
  const std::string path = folder_ + name;
  const struct {
    const char* what;
    std::string target;  // a link to it, or a FIFO when empty
    bool found;          // handed out to be opened (a link to nothing fails that as a missing file)
  } cases[] = {
      {"link to a file", victim, false},
      {"link to nothing", elsewhere.Path("made.mp4"), true},
      {"FIFO", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path.c_str());
    int reader = -1;
    if (c.target.empty()) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      // A writer of a FIFO waits for a reader: with this one, a write into it fails the test
      // rather than hangs it.
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
    }
    std::ofstream(folder_ + StreamRecordConfig::kFileName, std::ios::trunc)
        << url << " " << name << " " << folder_ << " 1\r\n";
    StreamRecordConfig registry(folder_);
    registry.Load();
    EXPECT_EQ(registry.FindRecordedFile(url), c.found ? path : "");
    {
      StreamRecord record(RecordContextBlock{url, input.get()}, url, nullptr, "flv", &registry);
      EXPECT_EQ(record.output_path(), path);
      EXPECT_EQ(record.OpenOutput(), -6);
    }
    if (reader >= 0) close(reader);
    EXPECT_EQ(orvel_test::ReadText(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path("made.mp4")));
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  }
}

TEST_F(StreamRecordTest, FailedOpenLeavesNoFile) {
  FormatContextPtr clip = OpenClip(MediaPath("clip.mp4"));
  FormatContextPtr two_audio_mkv = OpenClip(MediaPath("clip.mkv"));
  ASSERT_TRUE(clip && two_audio_mkv);
  const struct {
    const char* what;
    const AVFormatContext* input;
    std::string folder;
    const char* extension;
    int code;
  } cases[] = {
      {"no muxer for the extension", clip.get(), "", "nosuchformat", -2},
      {"no input", nullptr, "", "flv", -2},
      {"folder missing", clip.get(), "missing/", "flv", -6},
      // FLV takes one video and one audio stream: the mkv's second audio and its subtitles make
      // the header fail.
      {"header refused", two_audio_mkv.get(), "", "flv", -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRecordConfig registry(folder_ + c.folder);
    StreamRecord record(RecordContextBlock{"http://h/live/x", c.input}, "http://h/live/x", nullptr,
                        c.extension, &registry);
    EXPECT_EQ(record.OpenOutput(), c.code);
    record.CloseOutput();
    EXPECT_EQ(FilesIn(folder_), 0u);
  }
}

TEST_F(StreamRecordTest, PacketsWithoutTimestampsOrOutputStream) {
  FormatContextPtr input = OpenClip(MediaPath("clip.ts"));
  ASSERT_TRUE(input);
  auto record = Record(input.get(), "http://h/live/odd");
  const std::string path = record->output_path();
  ASSERT_EQ(record->OpenOutput(), 0);
  PacketPtr packet(av_packet_alloc());
  int packets = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    ++packets;
    record->WritePacket(packet.get());
    if (packets == 1) {
      EXPECT_EQ(record->first_dts(), packet->dts);  // MPEG-TS: about 1.4 s
    }
    if (packets == 10) {
      // No timestamp stays none through the base and the rescaling: the muxer guesses one or
      // refuses the packet, and the recording goes on.
      PacketPtr untimed(av_packet_clone(packet.get()));
      untimed->pts = untimed->dts = AV_NOPTS_VALUE;
      record->WritePacket(untimed.get());
    }
    // A stream the input did not have when the output was made: not written anywhere.
    packet->stream_index = static_cast<int>(input->nb_streams);
    record->WritePacket(packet.get());
    av_packet_unref(packet.get());
  }
  record->SetCompleted();
  record.reset();
  EXPECT_EQ(Probe(path, "-show_entries format=nb_streams"), "2\n");
  const std::string counts = Probe(path, "-count_packets -show_entries stream=nb_read_packets");
  const int written = std::atoi(counts.c_str()) + std::atoi(counts.c_str() + counts.find('\n'));
  EXPECT_GE(written, packets);
  EXPECT_LE(written, packets + 1);
}

TEST(StreamRecordExtensionTest, TextAfterTheLastDot) {
  const struct {
    const char* path;
    int result;
    const char* extension;
  } cases[] = {
      {"/a.b/c_1.flv", 0, "flv"},
      {"/a/c.", 0, ""},
      {"/a/c", -1, ""},
      {"/a/c.0123456789abcdefghij", 0, "0123456789abcde"},  // 15 characters kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char out[16] = {};
    EXPECT_EQ(StreamRecord::GetPathExtension(c.path, out), c.result);
    EXPECT_STREQ(out, c.extension);
  }
}

}  // namespace
