#ifndef VESKAR_PLATFORM_TEXT_H_
#define VESKAR_PLATFORM_TEXT_H_

// All the text helpers at once: runes and Unicode classes (utf8.h), case, search,
// split, quoting and padding (strings.h), and number texts (number_format.h).
// New code includes the one it needs.

#include "platform/number_format.h"
#include "platform/strings.h"
#include "platform/utf8.h"

#endif  // VESKAR_PLATFORM_TEXT_H_
