// One recording of a network stream as the demux thread holds it: started once the stream itself
// is open, fed every packet read, and ended by the input's real end, a break in it, or its own end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpu/ffmpeg_ptr.h"

class StreamRecord;
class StreamRecordConfig;

// Lives on the demux thread alone (made, fed, ended and destroyed there). Once completed or
// dropped it records nothing more: its holder lets it go.
class Recorder {
 public:
  // Takes each notification text the recording queues, whole ({"type":"streamRecordOpen"}, ...).
  using Notify = std::function<void(const std::string& text)>;

  // Whether `url` can be recorded at all: a record holds neither a URL of RecordContextBlock's
  // size or more nor one with a line break or a blank. When it can, sets the registry's limit
  // and loads it (unfinished recordings go, old ones are trimmed), as every Decoder constructed
  // with recording on does.
  static bool PrepareRegistry(const std::string& url, int32_t max_counts,
                              StreamRecordConfig* registry);

  // Tells "streamRecordOpen", then registers the recording of `url` in `registry` (an earlier
  // one of the URL goes) and makes its file with the streams of `input`, the open demux input
  // (borrowed). Null when the file could not be made: nothing more is told, and the record goes.
  static std::unique_ptr<Recorder> Start(const std::string& url, const AVFormatContext* input,
                                         StreamRecordConfig* registry, Notify notify);

  // A recording still open never reached the end of its input: file and record go, silently.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Every packet read, of any stream, before it is queued; the packet stays as it is.
  void Write(const AVPacket* packet);
  // The video timestamps jumped (a discontinuity of a live stream, a seek): the file could not
  // be played through, so file and record go, and "streamRecordCloseAndDelFile" is told.
  void Discontinuity();
  // The input's real end: the file is finished and its record marked completed, and only then
  // "streamRecordCompleted" is told, so that a host that looks at once finds them so.
  void Complete();
  // The input ended without reaching its real end (`error` broke it off): the file holds only a
  // part of the stream, which played in its place would cut every later play short. Dropped as
  // on a discontinuity.
  void BrokenOff(int error);

 private:
  Recorder(std::string url, std::unique_ptr<StreamRecord> record, Notify notify);
  void Drop();

  const std::string url_;
  std::unique_ptr<StreamRecord> record_;  // null once completed or dropped
  const Notify notify_;
};
