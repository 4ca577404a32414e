// The registry of this process's named objects, the exit hook that removes their names, and the
// end of the player process on a termination signal.
#include "host/process_objects.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "core/trace_log.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<ProcessObject, std::string>> names;  // guarded by lock
  bool removed = false;  // guarded by lock; set by the exit hook
};

// Never destroyed: the exit hook may run while static destructors would be running.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

struct Stamps {
  std::mutex lock;
  uint32_t last[2] = {0, 0};  // guarded by lock; by kind
};

Stamps& TheStamps() {
  static Stamps* stamps = new Stamps;
  return *stamps;
}

// On the signal thread: an ordinary thread, so logging and the exit hook are safe here.
void EndOnSignal(int signal_number) {
  TraceWrite(TRACE_LEVEL_INFO, true, "[warn] signal %d: the player process ends", signal_number);
  platform::ExitProcess(128 + static_cast<uint32_t>(signal_number));
}

}  // namespace

uint32_t NextNameStamp(ProcessObject kind) {
  uint32_t stamp = static_cast<uint32_t>(time(nullptr));
  Stamps& stamps = TheStamps();
  std::lock_guard<std::mutex> guard(stamps.lock);
  uint32_t& last = stamps.last[kind == ProcessObject::kEvent ? 0 : 1];
  // Not only "one more when equal to the last": a third object in that second would then take
  // the first one's name again.
  if (last != 0 && stamp - last - 1 >= 0x80000000u) stamp = last + 1;  // at or before the last
  last = stamp;
  return stamp;
}

bool CreateProcessObject(ProcessObject kind, const std::string& name,
                         const std::function<bool()>& make) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // After the hook an object made now would outlive the process.
  if (registry.removed || !make()) return false;
  registry.names.emplace_back(kind, name);
  return true;
}

void UnregisterProcessObject(ProcessObject kind, const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto found = std::find(registry.names.begin(), registry.names.end(), std::pair(kind, name));
  if (found != registry.names.end()) registry.names.erase(found);
}

void RemoveProcessObjects() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (const auto& [kind, name] : registry.names) {
    if (kind == ProcessObject::kEvent) {
      platform::NamedEvent::Remove(name);
    } else {
      platform::SharedMemory::Remove(name);
    }
  }
  registry.names.clear();
  registry.removed = true;
}

void RemoveProcessObjectsAtEveryExit() {
  platform::SetExitHook(&RemoveProcessObjects);
  if (!platform::HandleTerminationSignals(&EndOnSignal)) {
    TraceWrite(TRACE_LEVEL_INFO, true, "[warn] termination signals not handled");
  }
}
