// The registry of recordings: which stream URL was recorded into which file of the trace-log
// folder and whether the recording was completed, in memory and in "streamRecordConfig.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One record: a line of the registry file.
struct StreamRecordInfo {
  std::string playurl;  // the key, compared byte for byte
  std::string streamRecordFileName;
  std::string streamRecordFileDir;  // ends with "/"
  int32_t completed = 0;            // 1: the file has its trailer
};

// "playurl name dir completed" and CR LF.
std::ostream& operator<<(std::ostream& out, const StreamRecordInfo& info);
// Reads the next record (blank lines are skipped); `info` changes only when a whole record was
// read, otherwise (a line longer than StreamRecordConfig::kMaxLineBytes too) the stream fails. The
// folder may hold blanks: it is the text from the first "/" after the URL up to the last blank, and
// file names never hold a "/".
std::istream& operator>>(std::istream& in, StreamRecordInfo& info);

class StreamRecordConfig {
 public:
  static constexpr char kFileName[] = "streamRecordConfig.txt";
  // Above the longest line the registry writes (a URL below 524,320 bytes, a file name made of
  // its last path segment, a folder within PATH_MAX): a longer line is damaged, and ends the
  // reading.
  static constexpr size_t kMaxLineBytes = size_t{2} << 20;
  // What a load reads of the file at most; the reading ends there as at a damaged line.
  static constexpr size_t kMaxFileBytes = size_t{64} << 20;

  // The process's registry lives in the trace-log folder; another folder is for tests.
  StreamRecordConfig() = default;
  explicit StreamRecordConfig(std::string folder);
  StreamRecordConfig(const StreamRecordConfig&) = delete;
  StreamRecordConfig& operator=(const StreamRecordConfig&) = delete;

  // The folder of the registry and of the recordings, ending with "/": the trace-log folder
  // (application data + "/Orvel/logs/playersdk/"), empty when no application-data folder is
  // known. The registry never creates it.
  std::string Folder() const;

  void SetMaxCount(int n);
  // Reads the file (only a regular file, never through a link), deletes the recordings that were
  // never completed (but none still being made in this process) and trims the list to the limit.
  void Load();
  // Replaces the file with the list (a new file renamed over it).
  void Save();
  // Folder and file name of the URL's recording, completed or not; empty when there is none, or
  // when its record names a file that is not one of the registry's own, or something other than
  // a regular file stands at that name.
  std::string FindRecordedFile(const std::string& url);
  // Names and registers a new recording in `folder`, which is then in progress until it is
  // marked completed or deleted. False (and the existing record's file name) when the URL already
  // has a record; false and no name when no line of the file could hold the record.
  bool AddRecord(const std::string& url, const std::string& folder, std::string* file_name,
                 const std::string& default_extension);
  // Deletes the URL's recording file and then its record; false when there is no record or its
  // file could not be deleted (the record then stays).
  bool DeleteRecord(const std::string& url);
  void MarkCompleted(const std::string& url);
  void TrimToMaxCount();

  std::vector<StreamRecordInfo> Records();

  // Whether a record of `url` reads back as itself: the file holds one record a line, and a
  // record's URL ends at its first blank.
  static bool IsRecordableUrl(const std::string& url);
  static std::string MakeTimeStamp();
  static std::vector<std::string> SplitString(const std::string& text, char separator);
  // Whether `folder` + `name` is a file the registry may open or delete: `folder` is this
  // registry's folder and `name` has the form the registry gives ("base_YYYYMMDDhhmmss.ext",
  // no "/").
  bool IsOwnRecording(const std::string& folder, const std::string& name) const;

 private:
  std::string FilePath() const;
  void SaveLocked();
  bool DeleteRecordLocked(const std::string& url);
  void TrimLocked();
  // Unlinks the record's file when it is one of the registry's own and a regular file.
  bool DeleteFileOf(const StreamRecordInfo& info) const;

  const std::string folder_;  // empty: the trace-log folder, found at each use
  std::mutex lock_;
  // Guarded by lock_.
  std::vector<StreamRecordInfo> records_;
  int32_t max_counts_ = 10;
  // URLs whose recording this process is making now: a load keeps them, trimming skips them.
  std::set<std::string> in_progress_;
};

// The process-wide registry (never destroyed: engine threads may use it until the process ends).
StreamRecordConfig* GetStreamRecordConfig();
