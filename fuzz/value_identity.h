#pragma once
// Equality of decoded values as the wire sees them: numbers compare by their bits, so a NaN
// equals the same NaN and -0 differs from 0 (FlutterValue's own == follows the arithmetic rules,
// under which a NaN never equals itself).

#include "platform/flutter_types.h"

namespace lumaveil::test {

bool sameValue(const FlutterValue& a, const FlutterValue& b);
bool sameReply(const FlutterReply& a, const FlutterReply& b);

}  // namespace lumaveil::test
