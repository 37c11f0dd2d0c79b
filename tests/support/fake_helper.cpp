/*
 * Records every message sent to the helper and answers according to per-method modes: no reply, a
 * reply held until the test releases it, or a reply posted to a serial dispatch queue. Queued work
 * carries only a numeric id into posted_, and deliver looks that id up. A reply dropped by the
 * test, or one that outlives the helper, is therefore simply skipped. Handlers always run outside
 * the mutex, so they can call back into the helper.
 */
#include "tests/support/fake_helper.h"

#include <algorithm>
#include <utility>

namespace lumaveil::test {
namespace {

std::string renderArgument(const FlutterValue& value) {
  // Plain int32 values print as bare numbers, so arguments {1, 2} to m render as "m(1, 2)"; every
  // other value uses toDebugString.
  if (const auto* number = value.getIf<int32_t>()) return std::to_string(*number);
  return toDebugString(value);
}

}  // namespace

std::string HelperMessage::toString() const {
  std::string text = method + "(";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += renderArgument(arguments[i]);
  }
  return text + ")";
}

std::shared_ptr<FakeHelper> FakeHelper::create(Dispatch& dispatch, const std::string& queueLabel) {
  // A shared_ptr owner is required because post captures weak_from_this. Without that owner the
  // weak pointer would be empty and no reply would ever be delivered.
  return std::shared_ptr<FakeHelper>(new FakeHelper(dispatch.makeSerialQueue(queueLabel)));
}

FakeHelper::FakeHelper(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

void FakeHelper::send(const std::string& method, XPCValues arguments, XPCReplyHandler reply) {
  const bool expectsReply = static_cast<bool>(reply);
  ReplyMode mode;
  XPCValues values;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({method, std::move(arguments), expectsReply});
    // The mode and the reply values are read in the same locked step as the record, so a later
    // setReply does not change this reply.
    mode = modeFor(method);
    values = replyFor(method);
  }
  // A call with no handler is only recorded, whatever its mode.
  if (!expectsReply || mode == ReplyMode::never) return;
  PendingReply pending{method, std::move(reply), std::move(values)};
  if (mode == ReplyMode::late) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(pending));
    return;
  }
  post(std::move(pending));
}

FakeHelper::ReplyMode FakeHelper::modeFor(const std::string& method) const {
  const auto it = modes_.find(method);
  return it == modes_.end() ? defaultMode_ : it->second;
}

XPCValues FakeHelper::replyFor(const std::string& method) const {
  const auto configured = replies_.find(method);
  if (configured != replies_.end()) return configured->second;
  // The built-in answers apply only when no reply was set for the method. getVersion reflects the
  // current setVersion and setBuild values, and any other method gets an empty list.
  if (method == "getVersion") return {version_, build_};
  if (method == "access") return {true, "", ""};
  if (method == "getTunnelVersion") return {"1.0.0"};
  if (method == "inAppUpdate") return {nullptr};
  return {};
}

// The queue carries only the reply's number, so that a reply the test never lets run is owned
// (and can be dropped) by the helper alone.
void FakeHelper::post(PendingReply reply) {
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    posted_.emplace(id, std::move(reply));
  }
  queue_->async([weak = weak_from_this(), id] {
    // If the helper is gone, the queued reply is silently skipped.
    if (auto self = weak.lock()) self->deliver(id);
  });
}

void FakeHelper::deliver(uint64_t id) {
  PendingReply reply;
  {
    std::lock_guard lock(mutex_);
    auto it = posted_.find(id);
    // The id is missing after dropUndeliveredReplies has emptied posted_.
    if (it == posted_.end()) return;
    reply = std::move(it->second);
    posted_.erase(it);
  }
  // Called outside the lock so that the handler may send again or otherwise reenter the helper.
  reply.handler(std::move(reply.values));
}

void FakeHelper::setReplyMode(const std::string& method, ReplyMode mode) {
  std::lock_guard lock(mutex_);
  modes_[method] = mode;
}

void FakeHelper::setDefaultReplyMode(ReplyMode mode) {
  std::lock_guard lock(mutex_);
  defaultMode_ = mode;
}

void FakeHelper::setBuild(std::string build) {
  std::lock_guard lock(mutex_);
  build_ = std::move(build);
}

void FakeHelper::setVersion(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

std::string FakeHelper::build() const {
  std::lock_guard lock(mutex_);
  return build_;
}

void FakeHelper::setReply(const std::string& method, XPCValues values) {
  std::lock_guard lock(mutex_);
  replies_[method] = std::move(values);
}

void FakeHelper::clearReply(const std::string& method) {
  std::lock_guard lock(mutex_);
  replies_.erase(method);
}

size_t FakeHelper::heldReplies(const std::string& method) const {
  std::lock_guard lock(mutex_);
  return std::count_if(held_.begin(), held_.end(), [&method](const PendingReply& reply) {
    return method.empty() || reply.method == method;
  });
}

// An empty method name releases everything. Kept replies stay in their order, and released ones
// are posted in their held order after unlocking, because post takes the mutex itself.
size_t FakeHelper::releaseHeld(const std::string& method) {
  std::vector<PendingReply> released;
  {
    std::lock_guard lock(mutex_);
    std::deque<PendingReply> kept;
    for (PendingReply& reply : held_) {
      if (method.empty() || reply.method == method) {
        released.push_back(std::move(reply));
      } else {
        kept.push_back(std::move(reply));
      }
    }
    held_ = std::move(kept);
  }
  for (PendingReply& reply : released) post(std::move(reply));
  return released.size();
}

void FakeHelper::dropUndeliveredReplies() {
  std::deque<PendingReply> held;
  std::map<uint64_t, PendingReply> posted;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
    posted.swap(posted_);
  }
  // The handlers are destroyed here, outside the lock: their captures may reach this helper.
}

std::vector<HelperMessage> FakeHelper::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakeHelper::log() const {
  std::vector<std::string> lines;
  for (const HelperMessage& message : messages()) lines.push_back(message.toString());
  return lines;
}

std::vector<std::string> FakeHelper::methods() const {
  std::vector<std::string> names;
  for (const HelperMessage& message : messages()) names.push_back(message.method);
  return names;
}

size_t FakeHelper::count(const std::string& method) const {
  std::lock_guard lock(mutex_);
  return std::count_if(messages_.begin(), messages_.end(), [&method](const HelperMessage& message) {
    return message.method == method;
  });
}

// Only the message log is cleared; modes, configured replies and pending replies remain.
void FakeHelper::clearLog() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace lumaveil::test
