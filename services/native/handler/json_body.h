#ifndef VESKAR_SERVICES_NATIVE_HANDLER_JSON_BODY_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_JSON_BODY_H_

// Request bodies read as a stream reader reads them: the first JSON value decides, and
// whatever follows it is never looked at. A value at the top that is not an object or an
// array must be followed by white space or nothing, since without a delimiter it has not
// ended ("123abc" is refused, "123 abc" reads 123). Otherwise the rules of ParseJson
// hold: invalid UTF-8 in a string reads as U+FFFD, and deep nesting is refused.

#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace veskar::native::handler {

platform::Result<platform::Json> DecodeFirstValue(std::string_view body);

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_JSON_BODY_H_
