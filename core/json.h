// Typed access to JSON documents through cJSON: getters that never fail and unformatted printing.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "core/json_holder.h"

// Each getter looks at the direct children of `object` only and takes the first whose name equals
// `key` without regard to ASCII case; a null object, no such child or a child of another type
// gives `default_value`.

// A string member's text.
std::string JsonGetString(const cJSON* object, const std::string& key,
                          const std::string& default_value);

// A number member truncated toward zero, saturated to the i32 range (cJSON's valueint).
int32_t JsonGetInt(const cJSON* object, const std::string& key, int32_t default_value);

// A number member's value.
double JsonGetDouble(const cJSON* object, const std::string& key, double default_value);

// `item` printed without indentation or line breaks; empty when cJSON cannot print it (out of
// memory). The tree stays the caller's.
std::string JsonToString(const cJSON* item);
