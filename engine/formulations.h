// A routine in the forms this processor can run, by name: the portable one
// first, the fastest last. The one in use starts as the last; the tests and
// the fuzz targets pick each in turn and require the same results.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace zapaslon::engine {

template <typename Fn>
class Formulations {
 public:
  // fill(*this) adds the forms, in order.
  template <typename Fill>
  explicit Formulations(Fill fill) {
    fill(*this);
  }

  // Adds a form; the form added last is the one in use.
  void add(const char* name, Fn fn) {
    all_.emplace_back(name, fn);
    chosen_.store(fn, std::memory_order_relaxed);
  }

  Fn chosen() const { return chosen_.load(std::memory_order_relaxed); }
  const std::pair<const char*, Fn>& fastest() const { return all_.back(); }

  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& one : all_) list.emplace_back(one.first);
    return list;
  }

  // The form of that name, or nullptr when this processor has none.
  Fn find(const std::string& name) const {
    for (const auto& one : all_)
      if (name == one.first) return one.second;
    return nullptr;
  }

  // Puts the form of that name in use for the whole process; false when
  // there is none.
  bool use(const std::string& name) {
    Fn fn = find(name);
    if (fn) chosen_.store(fn, std::memory_order_relaxed);
    return fn != nullptr;
  }

 private:
  std::vector<std::pair<const char*, Fn>> all_;
  std::atomic<Fn> chosen_{nullptr};
};

}  // namespace zapaslon::engine
