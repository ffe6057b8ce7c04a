// The lenient JSON readers: any bytes parse or fail without throwing, what parses writes
// out and reads back as the same document, and the member readers decode every member of
// an object (or of the first object of an array) without throwing, whatever its type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/json.h"
#include "platform/text.h"

namespace {

namespace platform = veskar::platform;

template <typename J>
void ReadMembers(const J& j) {
  const J* object = &j;
  if (j.is_array() && !j.empty()) object = &j.front();
  if (!object->is_object() && !object->is_null()) {
    FUZZ_CHECK(!platform::GetString(*object, "x").ok());
    return;
  }
  if (object->is_null()) return;
  for (auto it = object->begin(); it != object->end(); ++it) {
    const std::string& key = it.key();
    (void)platform::GetString(*object, key);
    auto n = platform::GetInt64(*object, key);
    if (n) FUZZ_CHECK(it->is_null() || it->is_number_integer() || it->is_number_unsigned());
    (void)platform::GetDouble(*object, key);
    (void)platform::GetBool(*object, key);
    (void)platform::GetArray(*object, key);
    (void)platform::GetObject(*object, key);
    (void)platform::GetStringArray(*object, key);
    (void)platform::JsonTypeName(*it);
  }
}

template <typename J>
void RoundTrip(const J& j) {
  for (int indent : {-1, 2}) {
    const std::string text = platform::DumpSafe(j, indent);
    FUZZ_CHECK(platform::IsValidUTF8(text));
    if constexpr (std::is_same_v<J, platform::Json>) {
      auto again = platform::ParseJson(text);
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(*again == j);
    } else {
      auto again = platform::ParseOrderedJson(text);
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(*again == j);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = veskar::fuzz::AsText(data, size);

  auto j = platform::ParseJson(text);
  if (j) {
    RoundTrip(*j);
    ReadMembers(*j);
  }
  auto ordered = platform::ParseOrderedJson(text);
  FUZZ_CHECK(ordered.ok() == j.ok());
  if (ordered) {
    RoundTrip(*ordered);
    ReadMembers(*ordered);
  }

  // The bytes as a string member: invalid UTF-8 still writes out, and reads back valid.
  const platform::Json wrapped = {{"text", std::string(text)}};
  const std::string dumped = platform::DumpSafe(wrapped);
  auto back = platform::ParseJson(dumped);
  FUZZ_CHECK(back.ok());
  auto member = platform::GetString(*back, "text");
  FUZZ_CHECK(member.ok() && *member == platform::ToValidUTF8(text));
  return 0;
}
