#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <string>

namespace lumaveil::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lumaveil::test
