/*
 * Creates a uniquely named folder with mkdtemp, which fills in the XXXXXX of the pattern in place,
 * and removes it recursively on destruction, ignoring any errors.
 */
#include "tests/linux/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace lumaveil::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lmv-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumaveil::test
