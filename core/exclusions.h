// Exclusions: the setting Exclude, a list of masks separated by ";" (for
// example "*.tmp;node_modules;.cache"). A mask matches the name of a file
// or folder, never a path, by the engine's wildcard rules (IsMatch: "*"
// any run, "?" one character, ASCII letters without regard to case). An
// excluded file is neither stored nor listed by the check; an excluded
// folder is not walked at all. A catalogue line of a file that became
// excluded stays, with its store file: the check does not offer it for
// separation, and adding the directory again keeps it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::core {

class ExclusionList {
 public:
  ExclusionList() = default;
  // Blanks around a mask are dropped, and so are empty masks.
  explicit ExclusionList(std::string_view masks);

  bool empty() const { return masks_.empty(); }
  const std::vector<std::string>& masks() const { return masks_; }
  // True when a mask matches the bare name.
  bool excludes(std::string_view name) const;
  // True when a mask matches a component of path below root (root itself
  // is never excluded; path need not lie below root, then nothing is).
  bool excludesBelow(std::string_view path, std::string_view root, char separator) const;

 private:
  std::vector<std::string> masks_;
};

}  // namespace zapaslon::core
