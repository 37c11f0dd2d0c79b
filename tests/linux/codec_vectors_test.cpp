// Every row of the shared codec vector table, decoded strictly and, where the row or this codec's
// rules say so, encoded byte for byte.

#include <gtest/gtest.h>

#include <set>

#include "platform/linux/standard_codec.h"
#include "tests/linux/vector_notation.h"

namespace lumaveil::test {
namespace {

using codec::Bytes;

// Decode-only rows that this codec nevertheless writes exactly: empty typed lists are always
// padded (the table's decode-only rows show the bytes the other writers produce).
const std::set<std::string> kAlsoWrittenExactly = {"L7", "L8", "L9", "L10", "X5"};

const std::vector<VectorRow>& rows() {
  static const std::vector<VectorRow> loaded = loadVectorRows(LUMAVEIL_CODEC_VECTORS);
  return loaded;
}

// Rows marked ";!" are accepted only by lenient decoders, with one exception: a fourth value
// after an error envelope is its stack trace, which this codec accepts.
bool strictlyRejected(const VectorRow& row, const Expected& expected) {
  if (expected.what == Expected::What::invalid) return true;
  if (!row.lenient) return false;
  return !(expected.what == Expected::What::reply &&
           std::holds_alternative<FlutterError>(expected.reply));
}

std::optional<std::string> decodeRow(const VectorRow& row, std::string* error) {
  if (row.kind == "msg") {
    auto value = codec::decodeMessage(row.bytes, error);
    return value ? std::optional(canonical(*value)) : std::nullopt;
  }
  if (row.kind == "call") {
    auto call = codec::decodeMethodCall(row.bytes, error);
    return call ? std::optional(canonical(*call)) : std::nullopt;
  }
  auto reply = codec::decodeReply(row.bytes, error);
  return reply ? std::optional(canonical(*reply)) : std::nullopt;
}

std::string expectedRendering(const Expected& expected) {
  switch (expected.what) {
    case Expected::What::value:
      return canonical(expected.value);
    case Expected::What::call:
      return canonical(expected.call);
    default:
      return canonical(expected.reply);
  }
}

Bytes encodeExpected(const Expected& expected) {
  Bytes out;
  switch (expected.what) {
    case Expected::What::value:
      codec::encodeMessage(out, expected.value);
      break;
    case Expected::What::call:
      codec::encodeMethodCall(out, expected.call);
      break;
    default:
      codec::encodeReply(out, expected.reply);
  }
  return out;
}

TEST(CodecVectors, TableIsRead) {
  ASSERT_FALSE(rows().empty());
  std::set<std::string> ids;
  for (const auto& row : rows()) ids.insert(row.id);
  EXPECT_EQ(ids.size(), rows().size()) << "every row has an id of its own";
}

TEST(CodecVectors, EveryRowDecodesAsStatedOrIsRejected) {
  for (const VectorRow& row : rows()) {
    SCOPED_TRACE(row.id + " " + row.value.substr(0, 80));
    const Expected expected = parseExpected(row.kind, row.value);
    std::string error;
    const auto decoded = decodeRow(row, &error);
    if (strictlyRejected(row, expected)) {
      EXPECT_FALSE(decoded) << "accepted as " << decoded->substr(0, 200);
      EXPECT_FALSE(error.empty()) << "a rejection says why";
    } else {
      ASSERT_TRUE(decoded) << error;
      EXPECT_EQ(*decoded, expectedRendering(expected));
    }
  }
}

TEST(CodecVectors, RowsWrittenExactlyAreReproducedByteForByte) {
  size_t checked = 0;
  for (const VectorRow& row : rows()) {
    if (!row.exact && !kAlsoWrittenExactly.count(row.id)) continue;
    SCOPED_TRACE(row.id);
    EXPECT_EQ(toHex(encodeExpected(parseExpected(row.kind, row.value))), toHex(row.bytes));
    ++checked;
  }
  EXPECT_GT(checked, kAlsoWrittenExactly.size());
}

// Map order and every other detail survive a decode and re-encode, including the rows whose
// notation shows maps in another order than the bytes.
TEST(CodecVectors, DecodedRowsReencodeToTheSameBytes) {
  for (const VectorRow& row : rows()) {
    const Expected expected = parseExpected(row.kind, row.value);
    if (strictlyRejected(row, expected) || row.lenient) continue;
    SCOPED_TRACE(row.id);
    Bytes out;
    if (row.kind == "msg") {
      codec::encodeMessage(out, *codec::decodeMessage(row.bytes));
    } else if (row.kind == "call") {
      codec::encodeMethodCall(out, *codec::decodeMethodCall(row.bytes));
    } else {
      codec::encodeReply(out, *codec::decodeReply(row.bytes));
    }
    EXPECT_EQ(toHex(out), toHex(row.bytes));
  }
}

}  // namespace
}  // namespace lumaveil::test
