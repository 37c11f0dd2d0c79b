#pragma once
// The helper's journal: every message it receives, appended as one JSON object a line,
// {"method":"…","args":[…]}, to a file only its user may read (0600). An argument named "token",
// and the value of any "token" key inside an argument, is written as "<redacted>": the account
// token never reaches the disk. Each line is one write(2), so a reader never sees half a line
// and nothing waits in a buffer when the helper ends.

#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_value.h"

namespace lumaveil {

class HelperJournal {
 public:
  HelperJournal() = default;
  ~HelperJournal();
  HelperJournal(const HelperJournal&) = delete;
  HelperJournal& operator=(const HelperJournal&) = delete;

  // Opens (creating) the journal for appending; the reason when it cannot.
  std::optional<std::string> open(const std::string& path);
  // `parameters` names the arguments in order, where the method is known.
  void record(const std::string& method, const FlutterValue& arguments,
              const std::vector<std::string>& parameters);
  // Pushes what was written to the disk.
  void flush();

  // The line record() writes, without its line feed.
  static std::string line(const std::string& method, const FlutterValue& arguments,
                          const std::vector<std::string>& parameters);

 private:
  int fd_ = -1;
};

}  // namespace lumaveil
