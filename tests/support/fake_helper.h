#pragma once
// A helper daemon on the far side of an XPC connection. It records every message in the order
// it came and, per method, replies at once, late (held until the test releases it) or never.
// Replies run on the helper's serial queue, which stands for the connection's own queue: they
// happen when the test drains the VirtualDispatch, never inside send().
//
// Default replies: getVersion [version, build] (build() "1", version() "1.0.0"), access
// [true, "", ""], getTunnelVersion ["1.0.0"], inAppUpdate [null] (success), every other method
// []. exitHelper carries no reply block. setReply() overrides a method's values; the values are
// taken when the message arrives, so a late reply carries what was configured at that moment.
//
// Reply handlers the helper has not yet run are owned by the helper. They often capture the
// proxy that reaches this helper, so dropUndeliveredReplies() (which FakeXPCConnector's
// destructor calls) breaks that cycle at the end of a test.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/xpc.h"

namespace lumaveil::test {

struct HelperMessage {
  std::string method;
  XPCValues arguments;
  bool expectsReply = false;
  // The message as a call, e.g. iosOn("/x/core.dylib", "0", "", false) or inAppUpdate("/i", 42).
  std::string toString() const;
};

class FakeHelper : public XPCRemoteObjectProxy, public std::enable_shared_from_this<FakeHelper> {
 public:
  enum class ReplyMode { immediate, late, never };

  // The helper makes its own serial queue on `dispatch`.
  static std::shared_ptr<FakeHelper> create(
      Dispatch& dispatch, const std::string& queueLabel = "com.lumaveil.mac.helper.connection");

  void send(const std::string& method, XPCValues arguments, XPCReplyHandler reply) override;

  // --- What the helper answers.
  void setReplyMode(const std::string& method, ReplyMode mode);
  // For every method without a mode of its own (immediate at first).
  void setDefaultReplyMode(ReplyMode mode);
  void setBuild(std::string build);
  void setVersion(std::string version);
  std::string build() const;
  void setReply(const std::string& method, XPCValues values);
  // Back to the method's default reply.
  void clearReply(const std::string& method);

  // --- Late replies.
  size_t heldReplies(const std::string& method = {}) const;
  // Posts the held replies (of `method`, or all) to the queue in the order their messages came;
  // returns how many. They run when the test drains the dispatch.
  size_t releaseHeld(const std::string& method = {});
  // Forgets held replies and replies posted but not yet run: those messages are never answered.
  void dropUndeliveredReplies();

  // --- The log.
  std::vector<HelperMessage> messages() const;
  // Every message rendered by HelperMessage::toString(), in order.
  std::vector<std::string> log() const;
  std::vector<std::string> methods() const;
  size_t count(const std::string& method) const;
  void clearLog();

  // The connection's queue: replies, and the handlers of connections made to this helper.
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  struct PendingReply {
    std::string method;
    XPCReplyHandler handler;
    XPCValues values;
  };

  explicit FakeHelper(std::shared_ptr<DispatchQueue> queue);
  ReplyMode modeFor(const std::string& method) const;
  XPCValues replyFor(const std::string& method) const;
  void post(PendingReply reply);
  void deliver(uint64_t id);

  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<HelperMessage> messages_;
  std::map<std::string, ReplyMode> modes_;
  ReplyMode defaultMode_ = ReplyMode::immediate;
  std::map<std::string, XPCValues> replies_;
  std::string build_ = "1";
  std::string version_ = "1.0.0";
  std::deque<PendingReply> held_;
  std::map<uint64_t, PendingReply> posted_;
  uint64_t nextId_ = 0;
};

}  // namespace lumaveil::test
