// The registry of recordings on a real folder: file names, the registry file, loading with its
// deletions, the limit, which files it refuses to touch, and several playbacks at once.
#include "engine/record/stream_record_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using orvel_test::ReadText;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs `call` on a thread of its own; true when it ends by itself. A call that waits on a FIFO
// (a reader for a writer, a writer for a reader) is let go by opening the other end, so that the
// test ends either way.
bool EndsWithoutWaiting(const std::string& fifo, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    call();
    done = true;
  });
  const bool in_time = orvel_test::WaitFor([&] { return done.load(); }, 20000);
  std::vector<int> readers;  // held until the call is over, or its write would meet no reader
  while (!done) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);  // the waiting reader reads the end
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) readers.push_back(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.join();
  for (const int reader : readers) close(reader);
  return in_time;
}

class StreamRecordConfigTest : public ::testing::Test {
 protected:
  StreamRecordConfigTest() : folder_(temp_.path() + "/"), registry_(folder_) {}

  // A recording file of the registry's naming, made on the disk.
  std::string MakeRecording(const std::string& name) {
    WriteText(folder_ + name, "data");
    return folder_ + name;
  }
  std::string Line(const std::string& url, const std::string& name, int completed) {
    return url + " " + name + " " + folder_ + " " + std::to_string(completed) + "\r\n";
  }
  std::string RegistryFile() { return folder_ + StreamRecordConfig::kFileName; }

  orvel_test::TempFolder temp_;
  const std::string folder_;
  StreamRecordConfig registry_;
};

TEST_F(StreamRecordConfigTest, NamesTheFileAfterTheUrlsLastPieceAndTheTime) {
  const struct {
    std::string url;
    std::string base;
    std::string extension;
  } cases[] = {
      {"http://h/live/abc.flv", "abc", "flv"},
      {"http://h/v/clip.mp4", "clip", "mp4"},
      {"http://h/v/clip.MOV", "clip", "MOV"},
      {"http://h/v/clip.MP4", "clip", "flv"},     // the kept extensions are compared exactly
      {"http://h/v/a.b.mp4", "a", "flv"},         // the first "." decides: "b.mp4" is none of them
      {"rtmp://h/live/stream", "stream", "flv"},  // no "."
      {"http://h/app/stream/", "stream", "flv"},  // a final "/" adds no empty piece
      {"http://h/x.flv?t=1", "x", "flv"},
      {"http://h/x?t=a/b.mp4", "b", "mp4"},  // a "/" in the query moves the base
      {"http://h/a\\b.mp4", "b", "mp4"},     // so does a backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string before = StreamRecordConfig::MakeTimeStamp();
    std::string name;
    ASSERT_TRUE(registry_.AddRecord(c.url, folder_, &name, "flv"));
    const std::string after = StreamRecordConfig::MakeTimeStamp();
    ASSERT_EQ(name.size(), c.base.size() + 1 + 14 + 1 + c.extension.size()) << name;
    EXPECT_EQ(name.substr(0, c.base.size() + 1), c.base + "_");
    const std::string stamp = name.substr(c.base.size() + 1, 14);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(name.substr(c.base.size() + 15), "." + c.extension);
    EXPECT_TRUE(registry_.IsOwnRecording(folder_, name));
    // A second recording of the same URL gets the existing record's name and changes nothing.
    std::string again;
    EXPECT_FALSE(registry_.AddRecord(c.url, folder_, &again, "mp4"));
    EXPECT_EQ(again, name);
  }
}

TEST_F(StreamRecordConfigTest, SavesOneCrLfLinePerRecordAndReadsItBack) {
  registry_.SetMaxCount(5);
  std::string first;
  std::string second;
  registry_.AddRecord("http://h/a.flv", folder_, &first, "flv");
  registry_.AddRecord("http://h/b.mp4", folder_, &second, "flv");
  registry_.MarkCompleted("http://h/a.flv");
  registry_.MarkCompleted("http://h/b.mp4");
  EXPECT_EQ(ReadText(RegistryFile()),
            Line("http://h/a.flv", first, 1) + Line("http://h/b.mp4", second, 1));
  EXPECT_EQ(registry_.FindRecordedFile("http://h/b.mp4"), folder_ + second);
  EXPECT_EQ(registry_.FindRecordedFile("http://h/B.mp4"), "");  // the key is case-sensitive

  StreamRecordConfig other(folder_);
  other.SetMaxCount(5);
  other.Load();
  ASSERT_EQ(other.Records().size(), 2u);
  EXPECT_EQ(other.Records()[1].playurl, "http://h/b.mp4");
  EXPECT_EQ(other.Records()[1].streamRecordFileName, second);
  EXPECT_EQ(other.Records()[1].streamRecordFileDir, folder_);
  EXPECT_EQ(other.Records()[1].completed, 1);
}

TEST_F(StreamRecordConfigTest, LoadDeletesWhatWasNeverCompletedAndStopsAtADamagedLine) {
  const std::string kept = MakeRecording("kept_20260101000000.flv");
  const std::string unfinished = MakeRecording("unfinished_20260101000000.flv");
  const std::string two = MakeRecording("two_20260101000000.flv");
  const std::string after_damage = MakeRecording("late_20260101000000.flv");
  const std::string lines = Line("http://h/kept.flv", "kept_20260101000000.flv", 1) +
                            Line("http://h/unfinished.flv", "unfinished_20260101000000.flv", 0) +
                            Line("http://h/two.flv", "two_20260101000000.flv", 2) +
                            "http://h/damaged.flv damaged.flv " + folder_ + " yes\r\n" +
                            Line("http://h/late.flv", "late_20260101000000.flv", 1);
  WriteText(RegistryFile(), lines);
  registry_.SetMaxCount(10);
  registry_.Load();
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.Records()[0].playurl, "http://h/kept.flv");
  EXPECT_TRUE(Exists(kept));
  EXPECT_FALSE(Exists(unfinished));
  EXPECT_FALSE(Exists(two));                   // only 1 counts as completed
  EXPECT_TRUE(Exists(after_damage));           // never read, so never deleted
  EXPECT_EQ(ReadText(RegistryFile()), lines);  // a load that trims nothing writes nothing
}

TEST_F(StreamRecordConfigTest, MissingRegistryFileGivesAnEmptyList) {
  testing::internal::CaptureStderr();
  registry_.Load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to open \"" + RegistryFile() + "\" for creating!\n\n");
  EXPECT_TRUE(registry_.Records().empty());
}

TEST_F(StreamRecordConfigTest, FolderWithABlankReadsBack) {
  const std::string folder = temp_.Path("with blank") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  StreamRecordConfig registry(folder);
  std::string name;
  registry.AddRecord("http://h/live/abc", folder, &name, "flv");
  registry.MarkCompleted("http://h/live/abc");
  WriteText(folder + name, "data");

  StreamRecordConfig reloaded(folder);
  reloaded.Load();
  ASSERT_EQ(reloaded.Records().size(), 1u);
  EXPECT_EQ(reloaded.Records()[0].streamRecordFileDir, folder);
  EXPECT_EQ(reloaded.FindRecordedFile("http://h/live/abc"), folder + name);
}

TEST_F(StreamRecordConfigTest, LimitKeepsTheNewestCompletedRecordings) {
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    std::string text;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "r" + std::to_string(i) + "_20260101000000.flv";
      files.push_back(MakeRecording(name));
      text += Line("http://h/r" + std::to_string(i), name, 1);
    }
    WriteText(RegistryFile(), text);
    registry_.SetMaxCount(limit);
    registry_.Load();
    ASSERT_EQ(registry_.Records().size(), static_cast<size_t>(limit));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exists(files[i]), i >= 3 - limit) << i;
    EXPECT_EQ(registry_.Records().back().playurl, "http://h/r2");
    // The trimmed records are gone from the file too.
    StreamRecordConfig reloaded(folder_);
    reloaded.Load();
    EXPECT_EQ(reloaded.Records().size(), static_cast<size_t>(limit));
  }
  // With the limit 1, a recording of another URL deletes the one before it.
  registry_.SetMaxCount(1);
  std::string name;
  registry_.AddRecord("http://h/new", folder_, &name, "flv");
  EXPECT_FALSE(Exists(folder_ + "r2_20260101000000.flv"));
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.Records()[0].playurl, "http://h/new");
}

TEST_F(StreamRecordConfigTest, TrimmingDropsARecordWhoseFileCannotBeDeleted) {
  // The oldest file is gone already: trimming drops its record anyway and ends.
  MakeRecording("b_20260101000000.flv");
  WriteText(RegistryFile(), Line("http://h/a", "a_20260101000000.flv", 1) +
                                Line("http://h/b", "b_20260101000000.flv", 1));
  registry_.SetMaxCount(1);
  registry_.Load();
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.Records()[0].playurl, "http://h/b");
  // DeleteRecord itself keeps a record whose file is not there.
  WriteText(RegistryFile(), Line("http://h/a", "a_20260101000000.flv", 1));
  registry_.Load();
  EXPECT_FALSE(registry_.DeleteRecord("http://h/a"));
  EXPECT_EQ(registry_.Records().size(), 1u);
  EXPECT_FALSE(registry_.DeleteRecord("http://h/none"));
}

// The registry file is the user's to edit: its lines must not make the player delete or open
// anything but its own recordings.
TEST_F(StreamRecordConfigTest, TouchesOnlyItsOwnRecordings) {
  orvel_test::TempFolder elsewhere;
  const std::string victim = elsewhere.Path("victim_20260101000000.flv");
  WriteText(victim, "precious");
  const std::string link = folder_ + "link_20260101000000.flv";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const std::string foreign_name = MakeRecording("notes.txt");
  const std::string folder_inside = folder_ + "sub_20260101000000.flv";
  ASSERT_EQ(mkdir(folder_inside.c_str(), 0700), 0);
  const std::string lines = "http://h/1 victim_20260101000000.flv " + elsewhere.path() + "/ 0\r\n" +
                            "http://h/2 victim_20260101000000.flv " + folder_ + "../" +
                            elsewhere.path().substr(elsewhere.path().rfind('/') + 1) + "/ 0\r\n" +
                            Line("http://h/3", "link_20260101000000.flv", 0) +
                            Line("http://h/4", "notes.txt", 0) +
                            Line("http://h/5", "sub_20260101000000.flv", 0) +
                            "http://h/6 victim_20260101000000.flv " + elsewhere.path() + "/ 1\r\n";
  WriteText(RegistryFile(), lines);
  registry_.SetMaxCount(10);
  registry_.Load();
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(foreign_name));
  EXPECT_TRUE(Exists(folder_inside));
  // The unfinished records are dropped all the same; the completed foreign one is never opened.
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.FindRecordedFile("http://h/6"), "");
  registry_.SetMaxCount(0);
  registry_.TrimToMaxCount();
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_TRUE(registry_.Records().empty());
}

// Whatever stands in the registry file's place, a load neither waits on it nor reads through a
// link, and a save replaces it with a regular file rather than writing through it.
TEST_F(StreamRecordConfigTest, RegistryFileIsOnlyEverARegularFileOfItsOwn) {
  orvel_test::TempFolder elsewhere;
  const std::string victim = elsewhere.Path("registry.txt");
  const std::string victim_text = Line("http://h/kept.flv", "kept_20260101000000.flv", 1);
  WriteText(victim, victim_text);
  MakeRecording("kept_20260101000000.flv");
  const struct {
    const char* what;
    std::string target;  // a link to it, or a FIFO when empty
  } cases[] = {
      {"FIFO", ""},
      {"link to another registry", victim},
      {"link to a device", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(RegistryFile().c_str());
    if (c.target.empty()) {
      ASSERT_EQ(mkfifo(RegistryFile().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), RegistryFile().c_str()), 0);
    }
    StreamRecordConfig registry(folder_);
    registry.SetMaxCount(10);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(EndsWithoutWaiting(RegistryFile(), [&] { registry.Load(); }));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(registry.Records().empty());

    std::string name;
    EXPECT_TRUE(EndsWithoutWaiting(RegistryFile(), [&] {
      EXPECT_TRUE(registry.AddRecord("http://h/new", folder_, &name, "flv"));
    }));
    struct stat st {};
    ASSERT_EQ(lstat(RegistryFile().c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << "the save did not replace what stood in the registry's place";
      continue;  // reading a FIFO would wait
    }
    EXPECT_EQ(ReadText(RegistryFile()), Line("http://h/new", name, 0));
    EXPECT_EQ(ReadText(victim), victim_text);
  }
  // Nothing but the registry and the recording is left beside them.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    ++entries;
    (void)entry;
  }
  EXPECT_EQ(entries, 2u);
}

TEST_F(StreamRecordConfigTest, LineLongerThanAnyRecordEndsTheReading) {
  // The longest record the registry writes: a URL one byte short of what the Decoder records,
  // and a file name made of the URL's last piece.
  const std::string base(524319 - 9, 'a');
  const std::string longest_name = base + "_20260101000000.flv";
  const std::string too_long = "http://h/" + std::string(3 << 20, 'b');
  WriteText(RegistryFile(), Line("http://h/" + base, longest_name, 1) +
                                Line(too_long, "b_20260101000000.flv", 1) +
                                Line("http://h/after", "after_20260101000000.flv", 1));
  registry_.SetMaxCount(10);
  registry_.Load();
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.Records()[0].streamRecordFileName, longest_name);
}

// The file holds one record a line, read back up to the first blank: a URL with a line break or
// a blank would break its own record (and a line break every record after it).
TEST_F(StreamRecordConfigTest, UrlThatNoLineCanHoldIsNeverRegistered) {
  registry_.SetMaxCount(10);
  std::string before;
  ASSERT_TRUE(registry_.AddRecord("http://h/before.flv", folder_, &before, "flv"));
  for (const std::string url : {"http://h/a\nb.flv", "http://h/a\r\nb.flv", "http://h/a\rb.flv",
                                "http://h/a b.flv", "http://h/a.flv\n"}) {
    SCOPED_TRACE(url);
    std::string name = "stale";
    EXPECT_FALSE(registry_.AddRecord(url, folder_, &name, "flv"));
    EXPECT_EQ(name, "");
    EXPECT_EQ(registry_.FindRecordedFile(url), "");
  }
  std::string name;
  EXPECT_FALSE(registry_.AddRecord("http://h/x.flv", folder_ + "a\nb/", &name, "flv"));
  std::string after;
  ASSERT_TRUE(registry_.AddRecord("http://h/after.flv", folder_, &after, "flv"));
  registry_.MarkCompleted("http://h/before.flv");
  registry_.MarkCompleted("http://h/after.flv");
  EXPECT_EQ(ReadText(RegistryFile()),
            Line("http://h/before.flv", before, 1) + Line("http://h/after.flv", after, 1));
}

TEST_F(StreamRecordConfigTest, RecordingInProgressSurvivesLoadAndTrimming) {
  registry_.SetMaxCount(1);
  std::string name;
  ASSERT_TRUE(registry_.AddRecord("http://h/live/one", folder_, &name, "flv"));
  const std::string recording = MakeRecording(name);
  // Another playback with recording on starts: its load must not delete this file, and its
  // recording does not trim this one.
  registry_.Load();
  EXPECT_TRUE(Exists(recording));
  std::string other;
  ASSERT_TRUE(registry_.AddRecord("http://h/live/two", folder_, &other, "flv"));
  EXPECT_TRUE(Exists(recording));
  EXPECT_EQ(registry_.Records().size(), 2u);
  registry_.MarkCompleted("http://h/live/one");
  registry_.MarkCompleted("http://h/live/two");
  // Both completed now: the limit applies again at the next load.
  registry_.Load();
  ASSERT_EQ(registry_.Records().size(), 1u);
  EXPECT_EQ(registry_.Records()[0].playurl, "http://h/live/two");
  EXPECT_FALSE(Exists(recording));
}

TEST_F(StreamRecordConfigTest, PlaybacksShareTheRegistryFromTheirOwnThreads) {
  registry_.SetMaxCount(100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string url = "http://h/t" + std::to_string(t) + "-" + std::to_string(i);
        std::string name;
        registry_.AddRecord(url, folder_, &name, "flv");
        registry_.FindRecordedFile(url);
        if (i % 2 == 0) {
          registry_.MarkCompleted(url);
        } else {
          WriteText(folder_ + name, "data");
          EXPECT_TRUE(registry_.DeleteRecord(url));
        }
        if (i % 10 == 0) registry_.Load();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  StreamRecordConfig reloaded(folder_);
  reloaded.SetMaxCount(100);
  reloaded.Load();
  EXPECT_EQ(reloaded.Records().size(), registry_.Records().size());
  for (const StreamRecordInfo& info : registry_.Records()) EXPECT_EQ(info.completed, 1);
}

TEST(StreamRecordConfigFolderTest, IsTheTraceLogFolderUnderTheApplicationData) {
  orvel_test::TempFolder data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  StreamRecordConfig registry;
  EXPECT_EQ(registry.Folder(), data.path() + "/Orvel/logs/playersdk/");
  EXPECT_EQ(GetStreamRecordConfig()->Folder(), registry.Folder());
  unsetenv("XDG_DATA_HOME");
}

TEST(StreamRecordConfigSplitTest, PiecesAsALineReaderYieldsThem) {
  using Pieces = std::vector<std::string>;
  const struct {
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"", {}},      {"a/b", {"a", "b"}}, {"a//b", {"a", "", "b"}},
      {"a/", {"a"}}, {"/a", {"", "a"}},   {"/", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StreamRecordConfig::SplitString(c.text, '/'), c.pieces);
  }
}

}  // namespace
