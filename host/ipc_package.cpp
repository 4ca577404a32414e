// Framing, escaping and the package reader of the pipes.
#include "host/ipc_package.h"

#include <utility>

namespace {

constexpr char kOpen = '[';
constexpr char kClose = ']';
constexpr char kEscape = '\\';

void Unescape(const char* data, size_t size, std::string* out) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != kEscape) {
      out->push_back(data[i]);
      continue;
    }
    if (++i == size) break;  // a lone escape before "]" is dropped
    switch (data[i]) {
      case kEscape:
        out->push_back(kEscape);
        break;
      case 'L':
        out->push_back(kOpen);
        break;
      case 'R':
        out->push_back(kClose);
        break;
      default:
        break;  // an unknown escape gives nothing
    }
  }
}

void ReadValues(IPCPackage* package) {
  package->params.clear();
  unsigned offset = 0;
  bool first = true;
  for (;;) {
    IPCParam value;  // INT 0 before each read, so an unknown tag appends INT 0
    if (!value.Deserialize(package->payload, &offset)) return;
    if (first) {
      first = false;
      const IPCPackageHeader* header = value.Header();
      package->header = header != nullptr ? *header : IPCPackageHeader{};
      continue;
    }
    package->params.push_back(std::move(value));
  }
}

}  // namespace

std::string SerializePackage(const IPCPackageHeader& header, const IPCParam* params, int count) {
  std::string payload;
  IPCParam(header).Serialize(&payload);
  for (int i = 0; params != nullptr && i < count; ++i) params[i].Serialize(&payload);
  return payload;
}

void AppendFrame(const std::string& payload, std::string* frame) {
  frame->reserve(frame->size() + payload.size() + payload.size() / 8 + 2);
  frame->push_back(kOpen);
  for (const char c : payload) {
    switch (c) {
      case kEscape:
        frame->append("\\\\");
        break;
      case kOpen:
        frame->append("\\L");
        break;
      case kClose:
        frame->append("\\R");
        break;
      default:
        frame->push_back(c);
        break;
    }
  }
  frame->push_back(kClose);
}

bool ParsePackage(std::string* recv_buf, IPCPackage* package) {
  for (;;) {
    package->payload.clear();
    if (recv_buf->empty()) return false;
    // The first "]" that has a "[" before it closes the frame that opened at the last such "[".
    size_t open = std::string::npos;
    size_t close = std::string::npos;
    for (size_t i = 0; i < recv_buf->size(); ++i) {
      const char c = (*recv_buf)[i];
      if (c == kOpen) {
        open = i;
      } else if (c == kClose && open != std::string::npos) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) return false;
    Unescape(recv_buf->data() + open + 1, close - open - 1, &package->payload);
    recv_buf->erase(0, close + 1);
    if (package->payload.empty()) continue;
    ReadValues(package);
    return true;
  }
}

size_t LimitRecvBuffer(std::string* recv_buf) {
  if (recv_buf->size() <= kIPCRecvBufferLimit) return 0;
  const size_t open = recv_buf->rfind(kOpen);
  const size_t drop = open != std::string::npos && recv_buf->size() - open <= kIPCRecvBufferLimit
                          ? open
                          : recv_buf->size();
  recv_buf->erase(0, drop);
  return drop;
}
