/*
 * Keeps a list of event strings and the set of threads that added them, both guarded by one mutex,
 * and wakes every waiter through one condition variable on each add. The waits scan the whole list
 * under the lock each time they wake, so an event added before the wait began still counts. The
 * recorder factories return callbacks that capture `this`, so the object must outlive every
 * callback it hands out.
 */
#include "tests/linux_xpc/xpc_events.h"

namespace lumaveil::test {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  // compare(0, n, prefix) takes at most the text's own length, so a text shorter than the prefix
  // compares unequal instead of throwing; an empty prefix matches every event.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void XPCEvents::add(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  threads_.insert(std::this_thread::get_id());
  added_.notify_all();
}

size_t XPCEvents::countLocked(const std::string& prefix) const {
  size_t count = 0;
  for (const auto& event : events_) count += startsWith(event, prefix) ? 1 : 0;
  return count;
}

std::string XPCEvents::waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::string found;
  // The predicate is checked before sleeping and after each wake; when the timeout passes with no
  // match, `found` stays empty, and that is how a caller tells a miss.
  added_.wait_for(lock, timeout, [&] {
    for (const auto& event : events_) {
      if (startsWith(event, prefix)) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool XPCEvents::waitForCount(const std::string& prefix, size_t count,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, timeout, [&] { return countLocked(prefix) >= count; });
}

size_t XPCEvents::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  return countLocked(prefix);
}

std::vector<std::string> XPCEvents::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::set<std::thread::id> XPCEvents::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

Block XPCEvents::recorder(std::string event) {
  return [this, event = std::move(event)] { add(event); };
}

std::function<void(PlatformError)> XPCEvents::errorRecorder() {
  return [this](PlatformError error) { add("error " + std::to_string(error.code)); };
}

XPCReplyHandler XPCEvents::replyRecorder(std::string label) {
  return [this, label = std::move(label)](XPCValues values) {
    add("reply " + label + " " + toDebugString(FlutterValue(std::move(values))));
  };
}

}  // namespace lumaveil::test
