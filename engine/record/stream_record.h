// One recording of a network stream: every demuxed packet remuxed, without decoding, into a file
// of the trace-log folder that the registry names and later hands out in place of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/ffmpeg_ptr.h"

class StreamRecordConfig;

// What the Decoder hands a recording: the URL and its open demux input (borrowed).
struct RecordContextBlock {
  // A URL of this many bytes or more is never recorded.
  static constexpr size_t kTextSize = 524320;
  std::string text;
  const AVFormatContext* format_context = nullptr;
};

class StreamRecord {
 public:
  static constexpr char kDefaultExtension[] = "flv";

  // Deletes an earlier recording of the URL, registers this one in `registry` and names its file
  // in `folder` (null: the registry's folder, which must end with "/").
  StreamRecord(const RecordContextBlock& input, std::string url, const char* folder,
               const char* default_extension, StreamRecordConfig* registry);
  // Closes the output: a completed recording keeps its file, any other loses file and record.
  virtual ~StreamRecord();
  StreamRecord(const StreamRecord&) = delete;
  StreamRecord& operator=(const StreamRecord&) = delete;

  // Makes the muxer for the file's extension, one output stream per input stream, the file and
  // its header. 0, or -1 no extension, -2 no muxer, -3 no output context, -4 no output stream,
  // -5 parameters not copied, -6 the file not opened, -7 the header refused.
  int OpenOutput();
  // Writes a new reference to the packet's data with timestamps from the recording's base, in
  // the output stream's time base; the packet itself is left as it is.
  void WritePacket(const AVPacket* packet);
  void SetCompleted() { completed_ = 1; }
  // Finishes the file (the trailer only when completed) and updates the registry; once.
  void CloseOutput();

  const std::string& output_path() const { return output_path_; }
  int64_t first_dts() const { return first_dts_; }

  // The text after the last "." of `path` (at most 15 characters) into `out`: 0, or -1 when the
  // path has no ".".
  static int GetPathExtension(const char* path, char (&out)[16]);

 private:
  struct OutputDeleter {
    void operator()(AVFormatContext* output) const;
  };

  // A timestamp from the recording's base in the output stream's time base; no timestamp stays
  // none.
  int64_t Rebase(int64_t ts, AVRational from, AVRational to) const;

  const AVFormatContext* input_;
  StreamRecordConfig* registry_;
  std::string url_;
  std::string output_path_;
  std::unique_ptr<AVFormatContext, OutputDeleter> output_;
  // The input streams' time bases when the output was made: output stream i is input stream i.
  std::vector<AVRational> input_time_bases_;
  uint8_t completed_ = 0;
  bool closed_ = false;
  // The time base of the file: the first dts of 0 or more of any stream, -1 until then.
  int64_t first_dts_ = -1;
  int32_t write_errors_ = 0;
};
