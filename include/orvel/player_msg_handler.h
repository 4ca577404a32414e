// IPlayerMsgHandler: the interface through which the application object sends every message to
// its host, and the codes of those messages. In the player process the pipe link implements it;
// an in-process host implements it itself and receives the messages directly.
#pragma once

#include <cstdint>
#include <string>

#include "orvel/ipc_param.h"

// The first value of every message, an IPCPARAM_INT; the message's own values follow.
inline constexpr int32_t PLAYERAPPMSG_READY = 1000;  // WSTRING event name
inline constexpr int32_t PLAYERAPPMSG_VIDEO_FM_CREATED =
    1001;                                                      // WSTRING mapping name, INT 0, INT 0
inline constexpr int32_t PLAYERAPPMSG_VIDEO_FM_CLOSED = 1002;  // nothing
inline constexpr int32_t PLAYERAPPMSG_VIDEO_FRAME = 1003;      // nothing
inline constexpr int32_t PLAYERAPPMSG_INVOKE = 1004;  // from the host: STRING name, STRING JSON
inline constexpr int32_t PLAYERAPPMSG_PLAY_FAILED = 1005;  // INT code (-1)
inline constexpr int32_t PLAYERAPPMSG_NOTIFY = 1006;       // STRING one JSON text (UTF-8)

// Operations in slot order; a host's handler provides them all. The application calls only
// Invoke on a host's handler (from its own thread and from the SDK video thread, so a handler
// must accept calls from both), never Reserved, and never deletes it.
class IPlayerMsgHandler {
 public:
  virtual ~IPlayerMsgHandler() = default;
  // 0 when the link runs, else an error code.
  virtual unsigned Start() = 0;
  virtual void WaitConnected() = 0;
  // One message: `count` values, the code first. The values stay the caller's.
  virtual void Invoke(const IPCParam* params, int count) = 0;
  virtual void Reserved(std::string a, std::string b) = 0;
  virtual void Detach() = 0;
  virtual void Close() = 0;
};
