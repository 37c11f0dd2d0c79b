/*
 * Turns each received call into one JSON line and appends it to the journal file. toJson walks a
 * FlutterValue's variant recursively, using mapToJson for maps and arrayOf for typed arrays.
 * argumentsToJson matches a list of arguments to the method's parameter names so that the position
 * named "token" is replaced. mapToJson replaces the value under a "token" string key at any depth.
 * line builds the object, record writes it with a single write, and flush syncs the descriptor;
 * record does nothing unless open succeeded.
 */
#include "bundle/helper/helper_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace lumaveil {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSecretKey = "token";
constexpr const char* kRedacted = "<redacted>";

// Declared ahead of its definition because mapToJson and toJson call each other.
Json toJson(const FlutterValue& value);

// Copies a typed numeric array element by element into a JSON array.
template <class T>
Json arrayOf(const std::vector<T>& values) {
  Json array = Json::array();
  for (const T& value : values) array.push_back(value);
  return array;
}

// A map with string keys becomes an object; any other map a list of [key, value] pairs.
Json mapToJson(const FlutterMap& map) {
  bool stringKeys = true;
  // Every key is checked first: a single non-string key among strings, such as int 3, turns the
  // whole map into a list of [key, value] pairs.
  for (const auto& [key, value] : map) stringKeys = stringKeys && key.is<std::string>();
  Json json = stringKeys ? Json::object() : Json::array();
  for (const auto& [key, value] : map) {
    // The key must equal "token" exactly, so "Token" or "tokens" are written as they are.
    const bool secret = key.is<std::string>() && key.get<std::string>() == kSecretKey;
    Json entry = secret ? Json(kRedacted) : toJson(value);
    if (stringKeys) {
      json[key.get<std::string>()] = std::move(entry);
    } else {
      // Pair keys go through toJson too, so a key that is a list or a map is written as one.
      json.push_back(Json::array({toJson(key), std::move(entry)}));
    }
  }
  return json;
}

Json toJson(const FlutterValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          Json array = Json::array();
          for (const FlutterValue& item : v) array.push_back(toJson(item));
          return array;
        } else if constexpr (std::is_same_v<T, FlutterMap>) {
          return mapToJson(v);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> ||
                             std::is_same_v<T, std::vector<int32_t>> ||
                             std::is_same_v<T, std::vector<int64_t>> ||
                             std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, std::vector<double>>) {
          return arrayOf(v);
        } else {
          // The remaining alternatives, such as strings, booleans and scalars, go to Json's own
          // conversion.
          return Json(v);
        }
      },
      value.variant());
}

Json argumentsToJson(const FlutterValue& arguments, const std::vector<std::string>& parameters) {
  const auto* list = arguments.getIf<FlutterList>();
  // Arguments that are not a list, such as null or a map, have no positions to name and are
  // converted whole; a map still has its "token" key redacted.
  if (list == nullptr) return toJson(arguments);
  Json array = Json::array();
  for (size_t index = 0; index < list->size(); ++index) {
    // Only the position whose declared name is "token" is replaced, for example the fourth
    // argument of setToken; positions past the declared names are converted as they are.
    const bool secret = index < parameters.size() && parameters[index] == kSecretKey;
    array.push_back(secret ? Json(kRedacted) : toJson((*list)[index]));
  }
  return array;
}

}  // namespace

HelperJournal::~HelperJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> HelperJournal::open(const std::string& path) {
  // O_APPEND puts each write at the end of the file. The mode 0600 applies only when the file is
  // created, which is why fchmod follows.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A journal left with a wider mode is narrowed: it may hold what the user sent.
  if (fd_ < 0 || ::fchmod(fd_, 0600) != 0) {
    // errno comes from whichever of open or fchmod failed.
    return "cannot open the journal " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

std::string HelperJournal::line(const std::string& method, const FlutterValue& arguments,
                                const std::vector<std::string>& parameters) {
  // ordered_json keeps insertion order, so "method" always comes before "args" in the line.
  Json entry = Json::object();
  entry["method"] = method;
  entry["args"] = argumentsToJson(arguments, parameters);
  // Text that is not UTF-8 is written with replacement characters rather than failing.
  return entry.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void HelperJournal::record(const std::string& method, const FlutterValue& arguments,
                           const std::vector<std::string>& parameters) {
  // Without a successful open, records are skipped without a message.
  if (fd_ < 0) return;
  const std::string text = line(method, arguments, parameters) + "\n";
  // A short or failed write is reported on stderr but not retried.
  if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "com.lumaveil.mac.helper: cannot write the journal: %s\n",
                 std::strerror(errno));
  }
}

void HelperJournal::flush() {
  // fsync pushes the file's data to the disk; its result is not checked.
  if (fd_ >= 0) ::fsync(fd_);
}

}  // namespace lumaveil
