/*
 * Splits the list once, at construction, into trimmed masks, and answers each query by trying them
 * in order until one matches. excludesBelow cuts the part of a path under root into components and
 * puts each through excludes, so a file inside an excluded folder is recognised from its path
 * alone.
 */
#include "core/exclusions.h"

#include "engine/filespec.h"

namespace zapaslon::core {

ExclusionList::ExclusionList(std::string_view masks) {
  size_t start = 0;
  while (start <= masks.size()) {
    size_t end = masks.find(';', start);
    if (end == std::string_view::npos) end = masks.size();
    std::string_view mask = masks.substr(start, end - start);
    while (!mask.empty() && (mask.front() == ' ' || mask.front() == '\t')) mask.remove_prefix(1);
    while (!mask.empty() && (mask.back() == ' ' || mask.back() == '\t')) mask.remove_suffix(1);
    if (!mask.empty()) masks_.emplace_back(mask);
    start = end + 1;
  }
}

bool ExclusionList::excludes(std::string_view name) const {
  for (const auto& m : masks_)
    if (engine::IsMatch(m, name, engine::PathStyle::Posix)) return true;
  return false;
}

bool ExclusionList::excludesBelow(std::string_view path, std::string_view root, char separator) const {
  // The length test keeps path[root.size()] in range. With root "/a/b", "/a/bc/d" has 'c' there
  // and is not below it.
  if (masks_.empty() || path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
      path[root.size()] != separator)
    return false;
  size_t start = root.size() + 1;
  while (start < path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    if (excludes(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace zapaslon::core
