// The scoped owner of one cJSON tree.
#pragma once

#include <cjson/cJSON.h>

class JsonHolder {
 public:
  // Takes ownership of `tree` (the result of cJSON_Parse or cJSON_CreateObject); null when the
  // text did not parse.
  explicit JsonHolder(cJSON* tree) : tree_(tree) {}
  ~JsonHolder() {
    if (tree_ != nullptr) cJSON_Delete(tree_);
  }
  JsonHolder(const JsonHolder&) = delete;
  JsonHolder& operator=(const JsonHolder&) = delete;

  // The tree, borrowed; null when the parse failed.
  cJSON* Get() const { return tree_; }
  bool IsNull() const { return tree_ == nullptr; }

 private:
  cJSON* tree_;
};
