// JSON access tests: the owner of a tree, the getters' defaults and unformatted printing.
#include "core/json.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace {

// Parses short texts into a JsonHolder, which owns the cJSON tree, and reads members through
// getters that take a default. cJSON_Parse returns null for text it rejects, so a holder may be
// empty, and the getters are expected to answer with the default then too. The remaining tests
// cover printing and the deletion of the tree at the end of a scope.
JsonHolder Parse(const std::string& text) { return JsonHolder(cJSON_Parse(text.c_str())); }

TEST(JsonGetTest, FirstMemberMatchingWithoutRegardToCaseWins) {
  JsonHolder doc = Parse(R"({"Volume": 10, "volume": 20, "Name": "a", "name": "b"})");
  ASSERT_FALSE(doc.IsNull());
  // "volume" is spelled exactly like the second member, yet still finds the first: document order
  // decides, not the closer spelling.
  for (const char* key : {"Volume", "volume", "VOLUME"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(JsonGetInt(doc.Get(), key, -1), 10);
    EXPECT_EQ(JsonGetDouble(doc.Get(), key, -1), 10.0);
  }
  EXPECT_EQ(JsonGetString(doc.Get(), "NAME", "d"), "a");
}

TEST(JsonGetTest, NumbersAreTruncatedAndSaturated) {
  JsonHolder doc = Parse(
      R"({"p": 7.9, "n": -7.9, "s": "7", "three": 3, "big": 1e300, "small": -1e300,
          "max": 2147483647, "over": 2147483648})");
  ASSERT_FALSE(doc.IsNull());
  // Truncation goes toward zero, so -7.9 gives -7 where rounding down would give -8.
  EXPECT_EQ(JsonGetInt(doc.Get(), "p", 0), 7);
  EXPECT_EQ(JsonGetInt(doc.Get(), "n", 0), -7);
  // A string of digits is not converted to a number.
  EXPECT_EQ(JsonGetInt(doc.Get(), "s", 42), 42);
  EXPECT_EQ(JsonGetDouble(doc.Get(), "three", 0), 3.0);
  EXPECT_EQ(JsonGetInt(doc.Get(), "big", 0), INT_MAX);
  EXPECT_EQ(JsonGetInt(doc.Get(), "small", 0), INT_MIN);
  EXPECT_EQ(JsonGetInt(doc.Get(), "max", 0), INT_MAX);
  // One above INT_MAX is held at INT_MAX instead of wrapping to a negative number.
  EXPECT_EQ(JsonGetInt(doc.Get(), "over", 0), INT_MAX);
  // Only the int getter limits the range; the double comes back unchanged.
  EXPECT_EQ(JsonGetDouble(doc.Get(), "big", 0), 1e300);
}

// Every member of the wrong type, or not a direct child, gives the default.
TEST(JsonGetTest, WrongTypesAndNestedMembersGiveTheDefault) {
  JsonHolder doc = Parse(
      R"({"num": 5, "str": "x", "t": true, "f": false, "z": null, "o": {"inner": 1},
          "a": [1], "empty": ""})");
  ASSERT_FALSE(doc.IsNull());
  // "inner" exists only inside "o", and the empty key matches no member. "empty" is left out
  // because it holds a string, which is checked at the end.
  for (const char* key : {"num", "t", "f", "z", "o", "a", "inner", "missing", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(JsonGetString(doc.Get(), key, "d"), "d");
  }
  // The defaults are values that no member holds, so a converted true, false or null would show.
  for (const char* key : {"str", "t", "f", "z", "o", "a", "inner", "missing", "", "empty"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(JsonGetInt(doc.Get(), key, -3), -3);
    EXPECT_EQ(JsonGetDouble(doc.Get(), key, -3.5), -3.5);
  }
  // An empty string is a value of the right type, so it does not give the default.
  EXPECT_EQ(JsonGetString(doc.Get(), "empty", "d"), "");
}

// Documents that are not objects, do not parse, or nest too deeply: defaults, never a crash.
TEST(JsonGetTest, HostileDocuments) {
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  // The outermost "a" holds an object, not a number or string, so the default is right whether or
  // not the text parses.
  const std::string deep_object = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(5000, '}');
    return text;
  }();
  // Some rows parse but have no members, such as 5 or null, and others leave the holder empty. In
  // the first row "a" belongs to an element of the array, which is not searched.
  const std::string cases[] = {
      R"([{"a": 1}, 2])", "5",          R"("a")", "null",       "true",
      R"({"a": 1)",       R"({"a" 1})", "",       "\xFF\xFE{}", R"({"a": "\ud800"})",
      deep_array,         deep_object,
  };
  for (const std::string& text : cases) {
    // Keeps the deep documents, up to 200000 characters long, out of the failure message.
    SCOPED_TRACE(text.substr(0, 40));
    JsonHolder doc = Parse(text);
    // IsNull() is deliberately not checked first, since the getters must cope with an empty
    // holder.
    EXPECT_EQ(JsonGetInt(doc.Get(), "a", 9), 9);
    EXPECT_EQ(JsonGetDouble(doc.Get(), "a", 9.5), 9.5);
    EXPECT_EQ(JsonGetString(doc.Get(), "a", "d"), "d");
  }
  EXPECT_TRUE(Parse(deep_array).IsNull());  // beyond cJSON's nesting limit
  EXPECT_TRUE(Parse("").IsNull());
  EXPECT_TRUE(Parse(R"({"a": "\ud800"})").IsNull());  // a lone surrogate does not parse
  EXPECT_EQ(JsonGetInt(nullptr, "a", 4), 4);
}

TEST(JsonToStringTest, PrintsOneLineInInsertionOrder) {
  JsonHolder doc(cJSON_CreateObject());
  cJSON_AddNumberToObject(doc.Get(), "code", 0);
  // The quote and the newline must come out escaped; a raw newline would break the one-line form.
  cJSON_AddStringToObject(doc.Get(), "type", "on\"Play\"\n");
  EXPECT_EQ(JsonToString(doc.Get()), R"({"code":0,"type":"on\"Play\"\n"})");
}

// The holder is destroyed while the exception unwinds the inner block, before EXPECT_THROW catches
// it.
TEST(JsonHolderTest, DeletesTheTreeWhenAnExceptionLeavesTheScope) {
  // The leak checker of the sanitizer build reports the tree if it is not deleted.
  EXPECT_THROW(
      {
        JsonHolder doc = Parse(R"({"a": [1, 2, {"b": "c"}]})");
        ASSERT_FALSE(doc.IsNull());
        throw std::runtime_error("leave");
      },
      std::runtime_error);
  // Destroying a holder without a tree must work as well, which the end of this test exercises.
  JsonHolder empty(nullptr);
  EXPECT_TRUE(empty.IsNull());
  EXPECT_EQ(empty.Get(), nullptr);
}

}  // namespace
