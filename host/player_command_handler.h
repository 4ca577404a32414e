// What the pipe link hands the host's commands (message 1004) to: the application object.
#pragma once

#include <string>

class IPlayerCommandHandler {
 public:
  // A host command by name with its JSON argument text. Runs on the link's receive thread, which
  // reads nothing more from the host until it returns.
  virtual void OnCommand(const std::string& name, const std::string& json) = 0;

 protected:
  ~IPlayerCommandHandler() = default;  // the link only borrows its handler
};
