// Typed getters over cJSON trees and unformatted printing.
#include "core/json.h"

namespace {

// The first direct child named `key` without regard to ASCII case (cJSON's comparison); array
// elements have no name and never match.
const cJSON* FindMember(const cJSON* object, const std::string& key) {
  if (object == nullptr) return nullptr;
  return cJSON_GetObjectItem(object, key.c_str());
}

}  // namespace

std::string JsonGetString(const cJSON* object, const std::string& key,
                          const std::string& default_value) {
  const cJSON* member = FindMember(object, key);
  if (!cJSON_IsString(member) || member->valuestring == nullptr) return default_value;
  return member->valuestring;
}

int32_t JsonGetInt(const cJSON* object, const std::string& key, int32_t default_value) {
  const cJSON* member = FindMember(object, key);
  // valueint is cJSON's saturated, truncated value; converting valuedouble here would be
  // undefined for numbers outside the i32 range.
  return cJSON_IsNumber(member) ? member->valueint : default_value;
}

double JsonGetDouble(const cJSON* object, const std::string& key, double default_value) {
  const cJSON* member = FindMember(object, key);
  return cJSON_IsNumber(member) ? member->valuedouble : default_value;
}

std::string JsonToString(const cJSON* item) {
  char* printed = cJSON_PrintUnformatted(item);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}
