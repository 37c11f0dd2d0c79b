/*
 * Encodes and decodes Flutter standard-codec messages, method calls and reply envelopes by driving
 * CodecWriter and CodecReader, where the writer appends to a byte vector and the reader walks one
 * span and keeps its own error text. Every decoder ends with expectEnd, so trailing bytes fail.
 * Each failure goes through failed(), which returns nullopt. A reply is an envelope byte, 0
 * followed by one value or 1 followed by code, message and details, and zero bytes mean not
 * implemented.
 */
#include "platform/linux/standard_codec.h"

#include "platform/linux/codec_reader.h"
#include "platform/linux/codec_type.h"
#include "platform/linux/codec_writer.h"
#include "platform/linux/utf8.h"

namespace lumaveil::codec {

namespace {

constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

// The reason is written only when the caller passed an error pointer, so every decoder can hand
// its optional pointer straight through.
template <class T>
std::optional<T> failed(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

template <class T>
std::optional<T> failed(std::string* error, const CodecReader& reader) {
  return failed<T>(error, reader.error());
}

// Called after the envelope byte has been read, so the reader sits at the code: the code must be a
// string, the message a string or null, and the details may be any value.
std::optional<FlutterReply> decodeError(CodecReader& reader, std::string* error) {
  FlutterValue code, message, details;
  if (!reader.readValue(code) || !reader.readValue(message) || !reader.readValue(details)) {
    return failed<FlutterReply>(error, reader);
  }
  if (!code.is<std::string>()) return failed<FlutterReply>(error, "error code is not a string");
  if (!message.isNull() && !message.is<std::string>()) {
    return failed<FlutterReply>(error, "error message is neither a string nor null");
  }
  // The optional fourth value is the stack trace of the failure, which nothing here shows.
  if (!reader.atEnd()) {
    FlutterValue stackTrace;
    if (!reader.readValue(stackTrace)) return failed<FlutterReply>(error, reader);
    if (!stackTrace.isNull() && !stackTrace.is<std::string>()) {
      return failed<FlutterReply>(error, "error stack trace is neither a string nor null");
    }
  }
  if (!reader.expectEnd()) return failed<FlutterReply>(error, reader);
  // The message starts absent and is set only from a string, so a null message decodes as nullopt,
  // matching the writeNull in encodeErrorEnvelope.
  FlutterError result{std::move(code.get<std::string>()), std::nullopt, std::move(details)};
  if (!message.isNull()) result.message = std::move(message.get<std::string>());
  return FlutterReply(std::move(result));
}

}  // namespace

void encodeMessage(Bytes& out, const FlutterValue& value) {
  CodecWriter(out).writeValue(value);
}

void encodeMethodCall(Bytes& out, const FlutterMethodCall& call) {
  CodecWriter writer(out);
  writer.writeString(call.method);
  writer.writeValue(call.arguments);
}

void encodeSuccessEnvelope(Bytes& out, const FlutterValue& result) {
  CodecWriter writer(out);
  writer.writeByte(kSuccessEnvelope);
  writer.writeValue(result);
}

void encodeErrorEnvelope(Bytes& out, const FlutterError& error) {
  CodecWriter writer(out);
  writer.writeByte(kErrorEnvelope);
  writer.writeString(error.code);
  if (error.message) {
    writer.writeString(*error.message);
  } else {
    writer.writeNull();
  }
  writer.writeValue(error.details);
}

void encodeReply(Bytes& out, const FlutterReply& reply) {
  if (const auto* value = std::get_if<FlutterValue>(&reply)) {
    encodeSuccessEnvelope(out, *value);
  } else if (const auto* error = std::get_if<FlutterError>(&reply)) {
    encodeErrorEnvelope(out, *error);
  }
  // "Not implemented" is the empty reply.
}

// An empty message is no value at all: only a reply may be empty.
std::optional<FlutterValue> decodeMessage(ByteView bytes, std::string* error) {
  if (bytes.empty()) return failed<FlutterValue>(error, "empty message");
  CodecReader reader(bytes);
  FlutterValue value;
  if (!reader.readValue(value) || !reader.expectEnd()) return failed<FlutterValue>(error, reader);
  return value;
}

std::optional<FlutterMethodCall> decodeMethodCall(ByteView bytes, std::string* error) {
  if (bytes.empty()) return failed<FlutterMethodCall>(error, "empty method call");
  // Refuse a name that is not a string before decoding it, however large it claims to be.
  if (bytes[0] != static_cast<uint8_t>(CodecType::string) &&
      bytes[0] != static_cast<uint8_t>(CodecType::largeInt)) {
    return failed<FlutterMethodCall>(error, "method name is not a string");
  }
  CodecReader reader(bytes);
  FlutterValue name;
  if (!reader.readValue(name)) return failed<FlutterMethodCall>(error, reader);
  // The name is used as a string without a check, because only the string and largeInt type bytes
  // reach readValue.
  if (!isValidUtf8(name.get<std::string>())) {
    return failed<FlutterMethodCall>(error, "method name is not valid UTF-8");
  }
  FlutterMethodCall call{std::move(name.get<std::string>()), FlutterValue()};
  if (!reader.readValue(call.arguments) || !reader.expectEnd()) {
    return failed<FlutterMethodCall>(error, reader);
  }
  return call;
}

std::optional<FlutterReply> decodeReply(ByteView bytes, std::string* error) {
  // Zero bytes cannot hold an envelope byte, so they are read as not implemented rather than as an
  // error.
  if (bytes.empty()) return FlutterReply(FlutterMethodNotImplemented);
  CodecReader reader(bytes);
  uint8_t envelope = 0;
  // bytes is not empty here, so there is a byte to read.
  reader.readByte(envelope);
  if (envelope == kErrorEnvelope) return decodeError(reader, error);
  // An envelope byte such as 2 is refused, and its number is named in the error.
  if (envelope != kSuccessEnvelope) {
    return failed<FlutterReply>(error, "unknown envelope type " + std::to_string(envelope));
  }
  FlutterValue value;
  if (!reader.readValue(value) || !reader.expectEnd()) return failed<FlutterReply>(error, reader);
  return FlutterReply(std::move(value));
}

}  // namespace lumaveil::codec
