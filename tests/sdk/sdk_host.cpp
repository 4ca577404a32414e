// A host program as its developers write one from include/orvel/ alone: it uses every
// declaration of the public headers and links with nothing of the engine but the product library
// (OrvelVideoPlayer64.so), whose only symbols are its seven exports. It keeps and builds message
// values of its own, plays CLIP through the application object, the facade, the Player and the
// Decoder, reads a frame from the video shared memory and runs StartApp without a pipe suffix.
//   sdk_host CLIP    exit status 0 when everything behaved, else 1 with the reasons on stderr
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvel/decoder.h"
#include "orvel/decoder_buffers.h"
#include "orvel/ipc_param.h"
#include "orvel/player.h"
#include "orvel/player_app.h"
#include "orvel/player_msg_handler.h"
#include "orvel/shared_texture_desc.h"
#include "orvel/video_player.h"

namespace {

// Failed checks so far, which decide the exit status. A plain int is enough because Check runs on
// the main thread alone; the callbacks note what they see in objects guarded by a mutex.
int g_failures = 0;

// Records a failure and goes on, so one run can report several. Callers that cannot continue, for
// example with a null player, must return by themselves.
void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++g_failures;
  fprintf(stderr, "sdk_host: %s\n", what.c_str());
}

// Polls `done` every 5 ms for up to a minute, the machine being as loaded as it may be.
bool WaitFor(const std::function<bool()>& done) {
  // The steady clock keeps the limit at a minute even if the system's time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the first sleep and again after each one. Some callers do work
  // inside it, fetching and releasing buffers, so it must bear being called many times.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes in this group: 3, or 1 or 2 in the last one.
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t word = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Missing bytes count as zero, so the group always fills 24 bits. The cast to uint8_t keeps
      // a byte of 0x80 or more from being sign-extended over the bytes before it.
      word = word << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      // A group of n bytes yields n + 1 characters and then padding. "M" is 4D, the word is
      // 4D0000, its first two sextets are 19 and 16, and the result is "TQ==".
      out.push_back(k <= n ? kAlphabet[(word >> (18 - 6 * k)) & 63] : '=');
    }
  }
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) out.push_back(static_cast<char>(unit));  // the names are ASCII
  return out;
}

// The values of a message, made and kept by the host itself.
void CheckValues() {
  const IPCPackageHeader header{0, 7, IPC_FLAG_REPLY | IPC_FLAG_NOTIFY};
  // The checks below go by position: 0 is a fresh value, 1 an INT, 2 a STRING, 3 a WSTRING and 4 a
  // HEADER.
  std::vector<IPCParam> values;
  values.emplace_back();
  values.emplace_back(int32_t{PLAYERAPPMSG_INVOKE});
  values.emplace_back(std::string("Pause"));
  values.emplace_back(std::u16string(u"KESTRUNE"));
  values.emplace_back(header);
  std::vector<IPCParam> copies = values;  // deep copies
  // Assignment and both moves take from the copies, so the originals remain whole for the byte
  // form further down. The copies at 3 and 4 are not read again once moved from.
  IPCParam assigned;
  assigned = copies[2];
  IPCParam moved(std::move(copies[3]));
  IPCParam move_assigned;
  move_assigned = std::move(copies[4]);
  Check(values[0].type() == IPCPARAM_INT && values[0].Int() == 0, "a fresh value is INT 0");
  Check(copies[1].Int() == PLAYERAPPMSG_INVOKE, "INT copied");
  Check(assigned.type() == IPCPARAM_STRING && assigned.String() == "Pause", "STRING assigned");
  Check(moved.type() == IPCPARAM_WSTRING && moved.WString() == u"KESTRUNE", "WSTRING moved");
  Check(move_assigned.Header() != nullptr && move_assigned.Header()->cmd == 7 &&
            move_assigned.Header()->flags == 5 && move_assigned.Header()->reserved == 0,
        "HEADER move-assigned");
  // Reading with the wrong accessor must give 0, an empty text or a null header, so a host may try
  // a reader without first looking at the type.
  Check(values[2].Int() == 0 && values[1].String().empty() && values[1].WString().empty() &&
            values[1].Header() == nullptr && values[1].Bool() == 0,
        "a reader of another type gives the empty value");

  // Their byte form, read back; a BOOL (tag 2, one byte) only comes from bytes.
  std::string bytes;
  // The values lie back to back in one string, which works only if Serialize appends to what is
  // already there.
  for (const IPCParam& value : values) Check(value.Serialize(&bytes), "Serialize");
  // Four bytes of tag, lowest first, then the value. The length is passed because the zeros in the
  // tag would otherwise end the text after one byte.
  bytes += std::string("\x02\x00\x00\x00\x2A", 5);
  // One more than was serialized, for the BOOL added by hand.
  std::vector<IPCParam> read(values.size() + 1);
  unsigned offset = 0;
  // Each call moves the offset past the value it read, so the order of reading must be the order
  // of writing.
  for (IPCParam& value : read) Check(value.Deserialize(bytes, &offset), "Deserialize");
  Check(offset == bytes.size(), "every byte read");
  // The BOOL comes back as 2A, the byte as it was stored, and is not reduced to 1.
  Check(read[1].Int() == PLAYERAPPMSG_INVOKE && read[2].String() == "Pause" &&
            read[3].WString() == u"KESTRUNE" && read[4].Header() != nullptr &&
            read[4].Header()->flags == 5 && read[5].type() == IPCPARAM_BOOL &&
            read[5].Bool() == 0x2A,
        "the values read back");
  IPCParam past_the_end;
  // The offset now equals the length, so a further read must report failure instead of making up a
  // value.
  Check(!past_the_end.Deserialize(bytes, &offset), "nothing to read at the end");
  read[3].Reset();
  Check(read[3].type() == IPCPARAM_INT && read[3].Int() == 0, "Reset gives INT 0");
}

// An in-process host's handler: every slot, and a copy of each message it is given.
class Host final : public IPlayerMsgHandler {
 public:
  unsigned Start() override { return 0; }
  void WaitConnected() override {}
  // The values are copied because they are looked at after this call has returned. The lock is
  // shared with Find, which the main thread calls repeatedly while messages arrive.
  void Invoke(const IPCParam* params, int count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds the stored message from the range of the array; a count of 0 gives an empty message,
    // which Find passes over.
    messages_.emplace_back(params, params + count);
  }
  void Reserved(std::string /*a*/, std::string /*b*/) override {}
  void Detach() override {}
  void Close() override {}

  // The values of the first message with `code` whose text (when given) contains `part`.
  std::vector<IPCParam> Find(int32_t code, const char* part = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& message : messages_) {
      if (message.empty() || message[0].Int() != code) continue;
      // With a text to look for, a message holding nothing but its code is no match; checking the
      // size first keeps the index in range.
      if (part == nullptr || (message.size() > 1 && Contains(message[1].String(), part))) {
        return message;
      }
    }
    // Empty means not found. This is unambiguous, since a message that matches holds at least its
    // code.
    return {};
  }

 private:
  std::mutex mutex_;
  // In order of arrival and not removed, so Find can be asked again about an earlier message.
  std::vector<std::vector<IPCParam>> messages_;
};

// The frame of the video shared memory, read under its event as a host of another process
// would: its size and kind.
bool ReadSharedFrame(const std::string& event_name, const std::string& block_name,
                     uint32_t header[4]) {
  // With flags of 0 this opens an existing semaphore and creates none, so a wrong name shows up as
  // a failure.
  sem_t* event = sem_open(("/" + event_name).c_str(), 0);
  const int fd = shm_open(("/" + block_name).c_str(), O_RDONLY, 0);
  // A block that could not be opened also ends up as MAP_FAILED, so one test below covers both
  // failures.
  void* view = fd >= 0 ? mmap(nullptr, VIDEO_FM_BYTES, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The mapping stays valid after its descriptor is closed.
  if (fd >= 0) close(fd);
  bool read = false;
  if (event != SEM_FAILED && view != MAP_FAILED) {
    timespec deadline{};
    // sem_timedwait takes a point in time on the realtime clock, not a duration, hence now plus
    // ten seconds.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    if (sem_timedwait(event, &deadline) == 0) {
      // Copied while the semaphore is held and posted back right after, so that the next one to
      // wait can have it. When the wait fails, the caller's header is left as it was.
      memcpy(header, view, 4 * sizeof(uint32_t));
      sem_post(event);
      read = true;
    }
  }
  if (view != MAP_FAILED) munmap(view, VIDEO_FM_BYTES);
  if (event != SEM_FAILED) sem_close(event);
  return read;
}

// The engine is given the host's handler and reports by messages. The test waits for a frame and
// the prepare notification, then reads the shared block by the names that two of those messages
// carried.
void PlayThroughTheApplication(const std::string& clip) {
  // Declared ahead of the application, which keeps its address; it must live until the application
  // is released.
  Host host;
  const std::string videoinfo =
      R"({"videourl":")" + clip + R"(","output_width":160,"output_height":120})";
  // Base64 has neither spaces nor quotes, so each JSON text stays one word of the command line.
  const std::string cmdline =
      "/videoinfo " + Base64(videoinfo) + " /initstatus " + Base64(R"({"volume":0.5})");
  PlayerApp* app = CreateOrvelVideoPlayerApp(cmdline.c_str(), &host);
  Check(app != nullptr, "CreateOrvelVideoPlayerApp");
  if (app == nullptr) return;
  Check(Contains(Narrow(app->GetLogDir()), "/Orvel/logs/playersdk"), "GetLogDir");
  Check(WaitFor([&] {
          return !host.Find(PLAYERAPPMSG_VIDEO_FRAME).empty() &&
                 !host.Find(PLAYERAPPMSG_NOTIFY, "\"onPlayPrepare\"").empty();
        }),
        "no frame or onPlayPrepare from the application");
  const auto ready = host.Find(PLAYERAPPMSG_READY);
  const auto created = host.Find(PLAYERAPPMSG_VIDEO_FM_CREATED);
  // A READY message is the code and the event's name; the CREATED message has four values, with
  // the block's name second and a 0 third.
  Check(ready.size() == 2 && created.size() == 4 && created[2].Int() == 0, "1000 and 1001");
  uint32_t header[4] = {0, 0, 0, 0};
  // The sizes are tested again because Check does not stop the run, and the indexing below needs
  // them.
  if (ready.size() == 2 && created.size() == 4) {
    Check(ReadSharedFrame(Narrow(ready[1].WString()), Narrow(created[1].WString()), header),
          "the shared memory under its event");
    // The width and height must be the output size asked for in the video info, whatever the
    // clip's own size.
    Check(header[0] == FM_HEADER_TAG && header[1] == 160 && header[2] == 120 &&
              header[3] == VIDEO_FM_KIND_ARGB,
          "the frame header: 10000, 160, 120, pixels");
  }
  // Looked up before Stop is sent, so this speaks only of the time while the clip was playing.
  Check(host.Find(PLAYERAPPMSG_PLAY_FAILED).empty() &&
            host.Find(PLAYERAPPMSG_VIDEO_FM_CLOSED).empty(),
        "no 1005, no 1002 while playing");
  app->OnCommand("SetVolume", R"({"value":1.0})");
  Check(app->OnWindowMessage(0, 0, 0) == 0, "OnWindowMessage of no message");
  app->OnCommand("Stop", "{}");
  ReleaseOrvelVideoPlayerApp(&app);
  Check(app == nullptr, "ReleaseOrvelVideoPlayerApp clears the pointer");
  ReleaseOrvelVideoPlayerApp(&app);  // a null pointer is left alone
}

// What the callbacks learn, passed to them as their user pointer and polled by the main thread.
// All fields are read and written under the mutex.
struct FacadeState {
  std::mutex mutex;
  int frames = 0;
  bool prepared = false;
  // Starts true and is only combined with "and", so one bad frame keeps it false whatever follows.
  bool frame_ok = true;
};

// The last argument decides what the buffer holds: nonzero means a HardwareFrameBlock describing a
// shared texture, zero means the pixels themselves.
int OnFrame(void* user, const uint8_t* buffer, int width, int height, int stride, int isHardware) {
  auto* state = static_cast<FacadeState*>(user);
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->frames;
  if (isHardware != 0) {
    HardwareFrameBlock block;
    // Copied out, so the fields can be read without relying on the alignment of the buffer.
    memcpy(&block, buffer, sizeof(block));
    state->frame_ok = state->frame_ok && width == HW_FRAME_BLOCK_WIDTH &&
                      height == HW_FRAME_BLOCK_HEIGHT && block.tag == HW_FRAME_BLOCK_TAG &&
                      block.texture.tag == SHARED_TEXTURE_TAG &&
                      (block.texture.handle_type == SHARED_TEXTURE_HANDLE_OPAQUE_FD ||
                       block.texture.handle_type == SHARED_TEXTURE_HANDLE_DMA_BUF);
  } else {
    // Four bytes a pixel with no padding between rows: 160 pixels make a stride of 640.
    state->frame_ok = state->frame_ok && stride == width * 4 && height > 0 && buffer != nullptr;
  }
  return 0;
}

int OnNotify(void* user, const char* json) {
  auto* state = static_cast<FacadeState*>(user);
  std::lock_guard<std::mutex> lock(state->mutex);
  // A plain text match, so the code has to follow the event's name directly, with no space between
  // them.
  if (Contains(json, "\"onPlayPrepare\",\"code\":0")) state->prepared = true;
  return 0;
}

int OnAudio(void* /*user*/, const uint8_t* /*data*/, int, int, int, int) { return 0; }
void OnLog(int /*flush*/, const char* /*text*/) {}

void PlayThroughTheFacade(const std::string& clip) {
  // Its address goes to the callbacks, so it must outlive the player; it is declared first and the
  // player is deleted before the function ends.
  FacadeState state;
  IVideoPlayer* player =
      CreateSDKVideoPlayer(clip.c_str(), 0, "{}", &OnFrame, &OnNotify, &OnAudio, &state);
  Check(player != nullptr, "CreateSDKVideoPlayer");
  if (player == nullptr) return;
  Check(!player->Reserved(), "Reserved is false");
  player->SetLogCallback(&OnLog);
  Check(player->Invoke("SetLoopCount", R"({"loopCount":1})"), "Invoke takes SetLoopCount");
  Check(!player->Invoke("seek", "{}"), "Invoke compares names exactly");
  player->SetCallbackInterval(100);
  player->SetVolume(0.5f);
  player->SetSpeed(1.0f);
  player->SetSubtitleTrackEnabled(false);
  player->Play();
  // The lock is taken anew for each look and dropped before the sleep, which lets the callbacks in
  // between.
  Check(WaitFor([&] {
          std::lock_guard<std::mutex> lock(state.mutex);
          return state.frames > 0 && state.prepared;
        }),
        "no frame or onPlayPrepare from the facade");
  player->Pause();
  player->Resume();
  player->Seek(0.0);
  player->Close();
  DeleteSDKVideoPlayer(player);
  DeleteSDKVideoPlayer(nullptr);
  std::lock_guard<std::mutex> lock(state.mutex);
  Check(state.frame_ok, "the facade's frames as documented");
}

// Here nothing is called back: the host fetches notifications and frames itself, inside the
// condition it waits on.
void PlayThroughThePlayer(const std::string& clip) {
  IPlayer* player = CreatePlayer(clip.c_str(), "{}");
  Check(player != nullptr, "CreatePlayer");
  if (player == nullptr) return;
  player->SetProgressInterval(100);
  bool prepared = false;
  bool framed = false;
  Check(WaitFor([&] {
          // Set to null on each round, so a pointer left null means that nothing was waiting.
          IDecoderStringBuffer* text = nullptr;
          player->GetNotify(&text);
          if (text != nullptr) {
            // The old value is kept because a notification is handed out once, perhaps many rounds
            // before the first frame.
            prepared = prepared || Contains(text->GetText(), "\"onPlayPrepare\",\"code\":0");
            text->Release();
          }
          IDecoderVideoBuffer* frame = nullptr;
          player->GetVideoFrame(&frame);
          if (frame != nullptr) {
            framed = frame->GetType() == VIDEOBUFFER_TYPE_YUV420P && frame->GetWidth() > 0;
            // A frame goes back through the player it came from, unlike the text, which is
            // released by its own method. Neither is used afterwards.
            player->ReleaseVideoFrame(frame);
          }
          return prepared && framed;
        }),
        "no frame or onPlayPrepare from the Player");
  player->Pause();
  player->Resume();
  player->Seek(0.0f, true, false);
  player->SetVolume(50);
  player->SetSpeed(100);
  player->ShowSubtitle(false);
  player->Release();
}

// Checks a decoded frame that lies in ordinary memory, which is why it must have planes but no
// texture description and no shared handle. The outputs start as zero or null, so one that is not
// filled in fails the check.
void UseVideoBuffer(IDecoderVideoBuffer* frame) {
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  uint32_t strides[3] = {0, 0, 0};
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t reserved = 0;
  frame->GetPlanes(planes, strides, &width, &height, &reserved);
  // The stride may exceed the width, as rows can be padded; code that walks a plane has to step by
  // the stride.
  Check(frame->GetType() == VIDEOBUFFER_TYPE_YUV420P && width == frame->GetWidth() &&
            height == frame->GetHeight() && planes[0] != nullptr && strides[0] >= width &&
            frame->GetSelf() != nullptr && frame->GetSharedTextureDesc() == nullptr &&
            frame->GetSharedHandle() == 0 && frame->GetPts() >= 0,
        "a decoded frame's planes");
  (void)frame->GetSerial();
  // With the seek flag masked out nothing may remain, so a frame has either that flag or none.
  Check((frame->GetFlags() & ~VIDEOBUFFER_FLAG_SEEK) == 0, "a frame's flags");
}

void UseAudioBuffer(IDecoderAudioBuffer* block) {
  (void)block->GetSerial();
  (void)block->GetPts();
  // A null pointer is accepted only together with a size of 0.
  Check(block->GetData() != nullptr || block->GetSize() == 0, "an audio block's data");
  block->ApplyVolume(100);
}

void UseSubtitleBuffer(IDecoderSubtitleBuffer* subtitle) {
  (void)subtitle->GetSerial();
  (void)subtitle->GetPts();
  Check(subtitle->GetData() != nullptr || subtitle->GetSize() == 0, "a subtitle's data");
}

// Like the Player test the host fetches everything itself, but Init must succeed first and audio
// and subtitles are separate queues. The three getters return null when they have nothing.
void PlayThroughTheDecoder(const std::string& clip) {
  IDecoder* decoder = CreateDecoder(clip.c_str(), "{}");
  Check(decoder != nullptr, "CreateDecoder");
  if (decoder == nullptr) return;
  Check(decoder->Init(), "Init");
  bool prepared = false;
  bool framed = false;
  Check(WaitFor([&] {
          IDecoderStringBuffer* text = nullptr;
          decoder->GetNotify(&text);
          if (text != nullptr) {
            prepared = prepared || Contains(text->GetText(), "\"onPlayPrepare\",\"code\":0");
            text->Release();
          }
          IDecoderVideoBuffer* frame = nullptr;
          if (decoder->GetVideoBuffer(&frame) != nullptr) {
            UseVideoBuffer(frame);
            framed = true;
            // Given back after the checks, since these read the frame's planes and fields.
            decoder->ReleaseVideoBuffer(frame);
          }
          // Audio and subtitles are checked and returned when present, but the wait does not
          // depend on them: a clip may have neither.
          IDecoderAudioBuffer* block = nullptr;
          if (decoder->GetAudioBuffer(&block) != nullptr) {
            UseAudioBuffer(block);
            decoder->ReleaseAudioBuffer(block);
          }
          IDecoderSubtitleBuffer* subtitle = nullptr;
          if (decoder->GetSubtitleBuffer(&subtitle) != nullptr) {
            UseSubtitleBuffer(subtitle);
            decoder->ReleaseSubtitleBuffer(subtitle);
          }
          return prepared && framed;
        }),
        "no frame or onPlayPrepare from the Decoder");
  decoder->SetPlayPosition(0);
  decoder->Seek(0.0f, true, false);
  decoder->Pause();
  decoder->Resume();
  decoder->Release();
}

// The window messages and the layout of the shared memory, as the header gives them.
static_assert(PLAYERAPPWM_PLAY_COMPLETED == 2024 && PLAYERAPPWM_PLAY_PREPARED == 2025);
// 32u << 20 is 33554432 bytes, the length that ReadSharedFrame maps and unmaps.
static_assert(VIDEO_FM_HEADER_BYTES == 1024 && VIDEO_FM_BYTES == 32u << 20);
static_assert(sizeof(HardwareFrameBlock) <= HW_FRAME_BLOCK_BYTES);
// A reader can thus find the texture description by adding the published offset to the start of
// the block.
static_assert(offsetof(HardwareFrameBlock, texture) == SHARED_TEXTURE_BLOCK_OFFSET);
static_assert(PLAYERAPPMSG_VIDEO_FM_CLOSED == 1002 && PLAYERAPPMSG_PLAY_FAILED == 1005);
static_assert(VIDEOBUFFER_TYPE_NONE == 0 && VIDEOBUFFER_TYPE_TEXTURE == 2);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sdk_host CLIP\n");
    // Wrong usage has a status of its own, apart from the 1 that failed checks give.
    return 2;
  }
  // StartApp in a process of its own, before this one has threads: without an "ipc" argument
  // it returns -2 and touches no pipe.
  const pid_t child = fork();
  // _exit leaves out the exit handlers and the stdio buffers that the child inherited from its
  // parent.
  if (child == 0) _exit(StartApp() == -2 ? 0 : 1);
  int status = -1;
  // The test for child > 0 comes first, as waitpid with -1 after a failed fork would mean any
  // child. A child killed by a signal has no exit status and counts as a failure.
  Check(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0,
        "StartApp without ipc gives -2");

  const std::string clip = argv[1];
  // The parts run one after the other, and the ones that play the clip release their player or
  // decoder before returning.
  CheckValues();
  PlayThroughTheApplication(clip);
  PlayThroughTheFacade(clip);
  PlayThroughThePlayer(clip);
  PlayThroughTheDecoder(clip);
  if (g_failures == 0) printf("sdk_host: every declaration used, all as documented\n");
  return g_failures == 0 ? 0 : 1;
}
