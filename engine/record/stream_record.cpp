// One recording: its registration, the muxer and file, the packets written and the close.
#include "engine/record/stream_record.h"

#include <cstring>

#include "core/trace_log.h"
#include "engine/loggable_url.h"
#include "engine/record/stream_record_config.h"
#include "platform/file.h"
#include "platform/result.h"

void StreamRecord::OutputDeleter::operator()(AVFormatContext* output) const {
  if (!(output->oformat->flags & AVFMT_NOFILE) && output->pb != nullptr) {
    const int ret = avio_closep(&output->pb);
    if (ret < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, false, "stream record close failed: %s",
                 AvErrorText(ret).c_str());
    }
  }
  avformat_free_context(output);
}

StreamRecord::StreamRecord(const RecordContextBlock& input, std::string url, const char* folder,
                           const char* default_extension, StreamRecordConfig* registry)
    : input_(input.format_context), registry_(registry), url_(std::move(url)) {
  const std::string where = folder != nullptr ? folder : registry_->Folder();
  // Each URL has one recording at most: an earlier one, finished or not, goes first.
  registry_->DeleteRecord(url_);
  std::string name;
  registry_->AddRecord(url_, where, &name, default_extension);
  output_path_ = where + name;
}

StreamRecord::~StreamRecord() { CloseOutput(); }

int StreamRecord::GetPathExtension(const char* path, char (&out)[16]) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return -1;
  std::strncpy(out, dot + 1, sizeof(out) - 1);
  out[sizeof(out) - 1] = '\0';
  return 0;
}

int StreamRecord::OpenOutput() {
  char extension[16] = {};
  if (GetPathExtension(output_path_.c_str(), extension) != 0) return -1;
  const AVOutputFormat* muxer = nullptr;
  if (input_ != nullptr && input_->iformat != nullptr) {
    muxer = av_guess_format(extension, nullptr, nullptr);
  }
  if (muxer == nullptr) return -2;
  // The file lands where the registry says, never relative to whatever the working folder is.
  if (output_path_.empty() || output_path_[0] != '/') return -6;

  AVFormatContext* made = nullptr;
  int ret = avformat_alloc_output_context2(&made, muxer, nullptr, output_path_.c_str());
  if (ret < 0 || made == nullptr) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: no output context: %s",
               AvErrorText(ret).c_str());
    return -3;
  }
  output_.reset(made);
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVStream* in = input_->streams[i];
    AVStream* out = avformat_new_stream(made, nullptr);
    if (out == nullptr) return -4;
    ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (ret < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: stream %u not copied: %s", i,
                 AvErrorText(ret).c_str());
      return -5;
    }
    // The input container's tag may mean nothing in the output's; the muxer picks its own.
    if (in->codecpar->codec_type != AVMEDIA_TYPE_DATA) out->codecpar->codec_tag = 0;
    input_time_bases_.push_back(in->time_base);
  }
  // The dump names the file by a text without what could come from a URL's query.
  av_dump_format(made, 0, LoggableUrl(output_path_).c_str(), 1);
  if (!(muxer->flags & AVFMT_NOFILE)) {
    // The name of a record whose file could not be deleted comes back for the next recording of
    // its URL: the muxer, which follows links and waits on FIFOs, writes only a new file or a
    // regular one.
    platform::File output_file;
    const uint32_t created = output_file.Open(output_path_, platform::File::kCreateNew, 0666);
    output_file.Close();
    if (created != platform::ERROR_SUCCESS &&
        !(created == platform::ERROR_FILE_EXISTS && platform::IsRegularFile(output_path_))) {
      TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: file not made: error %u",
                 static_cast<unsigned>(created));
      return -6;
    }
    ret = avio_open(&made->pb, ("file:" + output_path_).c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: file not opened: %s",
                 AvErrorText(ret).c_str());
      return -6;
    }
  }
  // A muxer that refuses these streams (FLV takes one video and one audio stream) makes no file
  // that could ever be played: the recording ends here, as if the file had not opened.
  ret = avformat_write_header(made, nullptr);
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: header refused: %s",
               AvErrorText(ret).c_str());
    return -7;
  }
  return 0;
}

int64_t StreamRecord::Rebase(int64_t ts, AVRational from, AVRational to) const {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  int64_t from_base = 0;
  if (__builtin_sub_overflow(ts, first_dts_, &from_base)) return AV_NOPTS_VALUE;
  return av_rescale_q(from_base, from, to);
}

void StreamRecord::WritePacket(const AVPacket* packet) {
  if (!output_ || closed_) return;
  const int index = packet->stream_index;
  // A stream that the input gained after the output was made has no output stream.
  if (index < 0 || static_cast<size_t>(index) >= input_time_bases_.size()) return;
  if (first_dts_ == -1 && packet->dts != AV_NOPTS_VALUE && packet->dts >= 0) {
    first_dts_ = packet->dts;
  }
  const AVRational in = input_time_bases_[static_cast<size_t>(index)];
  const AVRational out = output_->streams[index]->time_base;

  PacketPtr copy(av_packet_alloc());
  int ret = copy ? av_packet_ref(copy.get(), packet) : AVERROR(ENOMEM);
  if (ret >= 0) {
    av_packet_free_side_data(copy.get());
    copy->pts = Rebase(packet->pts, in, out);
    copy->dts = Rebase(packet->dts, in, out);
    copy->duration = av_rescale_q(packet->duration, in, out);
    copy->pos = -1;
    // Takes the reference; the demuxed packet keeps its own.
    ret = av_interleaved_write_frame(output_.get(), copy.get());
  }
  // A packet the muxer refuses is lost to the file; the recording goes on. The first failure is
  // told, the count at the close.
  if (ret < 0 && write_errors_++ == 0) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: packet not written: %s",
               AvErrorText(ret).c_str());
  }
}

void StreamRecord::CloseOutput() {
  if (closed_) return;
  closed_ = true;
  if (output_ && completed_) {
    const int ret = av_write_trailer(output_.get());
    if (ret < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, false, "stream record: trailer not written: %s",
                 AvErrorText(ret).c_str());
    }
  }
  if (write_errors_ > 0) {
    TraceWrite(TRACE_LEVEL_INFO, false, "stream record: %d packets not written",
               static_cast<int>(write_errors_));
  }
  output_.reset();
  if (completed_) {
    registry_->MarkCompleted(url_);
  } else {
    registry_->DeleteRecord(url_);
  }
}
