/*
 * Keeps VPN profiles in memory, each as a shared Record with its stored settings, position and
 * status, plus one Connection made alongside it; Profile objects hold their own copy of the
 * settings, and only a save that completes writes that copy back. Load, save and reply callbacks
 * pass through enqueue(), which either parks them in pending_ or posts them to the serial queue;
 * the release methods later move parked ones onto that queue. Queued failures are taken by take()
 * when a request is made, not when its callback runs. Shared state sits behind mutex_, and the
 * lock is dropped before anything is posted to a queue.
 */
#include "tests/support/fake_vpn_preferences.h"

#include <utility>

namespace lumaveil::test {

// One profile in the store, or made by makeManager() and not saved yet. Guarded by the owner's
// mutex, except `connection`, which never changes.
struct FakeVPNPreferences::Record {
  Snapshot settings;
  // Stays kUnsaved until applySave() appends the record. After that it is the record's position in
  // records_, which never shifts because records are only ever appended.
  size_t index = kUnsaved;
  VPNStatus status = VPNStatus::disconnected;
  // The record owns its connection, and the connection holds the record only weakly, so the two
  // never keep each other alive.
  std::shared_ptr<Connection> connection;
};

class FakeVPNPreferences::Connection : public VPNConnection {
 public:
  Connection(FakeVPNPreferences& owner, std::weak_ptr<Record> record)
      : owner_(owner), record_(std::move(record)) {}

  VPNStatus status() const override {
    auto record = record_.lock();
    // Once no Profile or store entry keeps the record alive, the status reads invalid.
    if (!record) return VPNStatus::invalid;
    std::lock_guard lock(owner_.mutex_);
    return record->status;
  }
  std::shared_ptr<TunnelProviderManager> manager() const override {
    auto record = record_.lock();
    // Returns a new Profile that copies the stored settings, not the object the caller already
    // holds, so unsaved edits on other objects are not visible here.
    return record ? owner_.objectFor(record) : nullptr;
  }
  std::optional<PlatformError> startVPNTunnel(const StartOptions& options) override {
    // A queued start failure is used by this call. For example, after failNextStart(e), two starts
    // are both recorded; the first returns e and the second returns nullopt.
    return owner_.recordStart(*record_.lock(), options);
  }
  void stopVPNTunnel() override { owner_.recordStop(*record_.lock()); }
  std::optional<PlatformError> sendProviderMessage(std::vector<uint8_t> message,
                                                   ProviderResponseHandler handler) override {
    return owner_.send(*record_.lock(), std::move(message), std::move(handler));
  }

 private:
  FakeVPNPreferences& owner_;
  std::weak_ptr<Record> record_;
};

// A profile object: its own copy of the settings, written back to the store only by a save.
class FakeVPNPreferences::Profile : public TunnelProviderManager {
 public:
  // settings_ is this object's private copy. setters change only this copy, and the store changes
  // only when a save applies it.
  Profile(FakeVPNPreferences& owner, std::shared_ptr<Record> record, Snapshot settings)
      : owner_(owner), record_(std::move(record)), settings_(std::move(settings)) {}

  std::optional<TunnelProviderProtocol> protocolConfiguration() const override {
    return settings_.protocol;
  }
  void setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol) override {
    settings_.protocol = std::move(protocol);
  }
  bool isEnabled() const override { return settings_.enabled; }
  void setEnabled(bool enabled) override { settings_.enabled = enabled; }
  std::string localizedDescription() const override { return settings_.localizedDescription; }
  void setLocalizedDescription(std::string description) override {
    settings_.localizedDescription = std::move(description);
  }
  // Every Profile made for the same record returns this same Connection object.
  std::shared_ptr<VPNConnection> connection() override { return record_->connection; }
  void saveToPreferences(ErrorCompletion completion) override {
    // settings_ is copied at this point, so edits made after the call do not change what the
    // pending save writes.
    owner_.save(record_, settings_, std::move(completion));
  }

 private:
  FakeVPNPreferences& owner_;
  std::shared_ptr<Record> record_;
  Snapshot settings_;
};

FakeVPNPreferences::FakeVPNPreferences(VirtualDispatch& dispatch)
    : dispatch_(dispatch), queue_(dispatch.makeSerialQueue("vpn-preferences")) {}

FakeVPNPreferences::~FakeVPNPreferences() = default;

// VPNPreferences -----------------------------------------------------------------------------

void FakeVPNPreferences::loadAllFromPreferences(ProfilesCompletion completion) {
  std::optional<PlatformError> error;
  {
    std::lock_guard lock(mutex_);
    // The load is counted and its failure taken now, so a failure queued after this call applies
    // only to the next load.
    ++loads_;
    error = take(loadFailures_);
  }
  // The store is read when the callback runs, as a load finishing later would see it.
  enqueue("load", [this, error, completion = std::move(completion)] {
    if (error) {
      // A failed load hands back an empty profile list together with the error.
      completion({}, error);
    } else {
      completion(freshProfiles(), std::nullopt);
    }
  });
}

std::shared_ptr<TunnelProviderManager> FakeVPNPreferences::makeManager() {
  auto record = std::make_shared<Record>();
  // Like addProfile(), but the record keeps index kUnsaved and is not in records_ until a save of
  // it completes.
  record->connection = std::make_shared<Connection>(*this, record);
  return std::make_shared<Profile>(*this, record, Snapshot{});
}

ObserverToken FakeVPNPreferences::addStatusObserver(StatusObserver observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
  // The token holds the observer count right after this registration, for example 1 for the first
  // observer.
  return std::make_shared<size_t>(observers_.size());
}

// Seeding and outcomes -----------------------------------------------------------------------

size_t FakeVPNPreferences::addProfile(Seed seed) {
  auto record = std::make_shared<Record>();
  record->connection = std::make_shared<Connection>(*this, record);
  // A seed with hasProtocol false leaves protocol empty, so that profile has no protocol
  // configuration.
  if (seed.hasProtocol) {
    record->settings.protocol = TunnelProviderProtocol{seed.serverAddress, seed.disconnectOnSleep};
  }
  record->settings.enabled = seed.enabled;
  record->settings.localizedDescription = seed.localizedDescription;
  record->status = seed.status;
  std::lock_guard lock(mutex_);
  // Positions are dense: with two profiles already stored, this one gets 2.
  record->index = records_.size();
  records_.push_back(record);
  return record->index;
}

size_t FakeVPNPreferences::addProfile() {
  return addProfile(Seed{});
}

void FakeVPNPreferences::failNextLoad(PlatformError error) {
  std::lock_guard lock(mutex_);
  loadFailures_.push_back(std::move(error));
}

void FakeVPNPreferences::failNextSave(PlatformError error) {
  std::lock_guard lock(mutex_);
  saveFailures_.push_back(std::move(error));
}

void FakeVPNPreferences::failNextStart(PlatformError error) {
  std::lock_guard lock(mutex_);
  startFailures_.push_back(std::move(error));
}

void FakeVPNPreferences::refuseNextSend(PlatformError error) {
  std::lock_guard lock(mutex_);
  sendRefusals_.push_back(std::move(error));
}

std::optional<PlatformError> FakeVPNPreferences::take(std::deque<PlatformError>& failures) {
  // Failures are used first in, first out; with none queued, the request succeeds.
  if (failures.empty()) return std::nullopt;
  auto error = std::move(failures.front());
  failures.pop_front();
  return error;
}

// Pending callbacks --------------------------------------------------------------------------

void FakeVPNPreferences::enqueue(std::string kind, Block block) {
  {
    std::lock_guard lock(mutex_);
    Pending pending{std::move(kind), std::move(block)};
    // A callback is posted at once only when autoRelease is on and it is not a withheld reply.
    // Otherwise it joins the end of pending_, which keeps creation order.
    if (!autoRelease_ || !releasable(pending)) {
      pending_.push_back(std::move(pending));
      return;
    }
    // The block is moved out so that it is posted after the lock is released.
    block = std::move(pending.block);
  }
  queue_->async(std::move(block));
}

bool FakeVPNPreferences::releasable(const Pending& pending) const {
  // Only "reply" callbacks can be held back; loads and saves are always releasable.
  return !(withholdReplies_ && pending.kind == "reply");
}

std::vector<std::string> FakeVPNPreferences::pendingCallbacks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kinds;
  for (const auto& pending : pending_) kinds.push_back(pending.kind);
  return kinds;
}

bool FakeVPNPreferences::release(size_t index) {
  Block block;
  {
    std::lock_guard lock(mutex_);
    // An index past the end changes nothing and returns false.
    if (index >= pending_.size()) return false;
    block = std::move(pending_[index].block);
    // Erasing shifts later entries forward, so calling release(0) twice releases the two oldest
    // callbacks.
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  queue_->async(std::move(block));
  return true;
}

bool FakeVPNPreferences::releaseNext() {
  return release(0);
}

void FakeVPNPreferences::releaseAll() {
  std::deque<Pending> all;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list under the lock, so callbacks made while these run land in a fresh
    // pending_.
    all.swap(pending_);
  }
  for (auto& pending : all) queue_->async(std::move(pending.block));
}

bool FakeVPNPreferences::releaseReleasable() {
  std::vector<Block> blocks;
  {
    std::lock_guard lock(mutex_);
    std::deque<Pending> kept;
    // Withheld replies stay behind in their original order, and everything else is posted in
    // order.
    for (auto& pending : pending_) {
      if (releasable(pending)) {
        blocks.push_back(std::move(pending.block));
      } else {
        kept.push_back(std::move(pending));
      }
    }
    pending_.swap(kept);
  }
  for (auto& block : blocks) queue_->async(std::move(block));
  // Returns true only if something was posted; settle() loops on this.
  return !blocks.empty();
}

void FakeVPNPreferences::settle() {
  // Example: a released load completion starts a save, and that save waits in pending_ after the
  // drain. releaseReleasable() then posts it and the loop drains again. The loop stops when only
  // withheld replies, or nothing at all, remain pending.
  do {
    dispatch_.runUntilIdle();
  } while (releaseReleasable());
}

void FakeVPNPreferences::setAutoRelease(bool on) {
  {
    std::lock_guard lock(mutex_);
    autoRelease_ = on;
  }
  // Turning autoRelease on flushes the releasable callbacks already pending; withheld replies stay
  // pending.
  if (on) releaseReleasable();
}

void FakeVPNPreferences::withholdReplies(bool on) {
  std::lock_guard lock(mutex_);
  // Affects only later releases; replies already posted to the queue still run.
  withholdReplies_ = on;
}

// Status -------------------------------------------------------------------------------------

void FakeVPNPreferences::setStatus(size_t profile, VPNStatus status) {
  std::shared_ptr<Connection> connection;
  std::vector<StatusObserver> observers;
  {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a position that no profile has.
    auto& record = records_.at(profile);
    record->status = status;
    connection = record->connection;
    // Observers are copied under the lock and called outside it. One registered after this call is
    // not notified of this change.
    observers = observers_;
  }
  // Notifications go to the main queue, not the preferences queue, so they run only when the main
  // queue is drained.
  dispatch_.mainQueue().async([connection, observers] {
    for (const auto& observer : observers) observer(*connection);
  });
}

VPNStatus FakeVPNPreferences::status(size_t profile) const {
  std::lock_guard lock(mutex_);
  return records_.at(profile)->status;
}

// Store --------------------------------------------------------------------------------------

std::shared_ptr<TunnelProviderManager> FakeVPNPreferences::objectFor(
    const std::shared_ptr<Record>& record) {
  Snapshot settings;
  {
    std::lock_guard lock(mutex_);
    settings = record->settings;
  }
  return std::make_shared<Profile>(*this, record, std::move(settings));
}

std::vector<std::shared_ptr<TunnelProviderManager>> FakeVPNPreferences::freshProfiles() {
  std::vector<std::shared_ptr<Record>> records;
  {
    std::lock_guard lock(mutex_);
    // The record list is copied under the lock; objectFor() then locks again for each record's
    // settings.
    records = records_;
  }
  std::vector<std::shared_ptr<TunnelProviderManager>> profiles;
  for (const auto& record : records) profiles.push_back(objectFor(record));
  return profiles;
}

void FakeVPNPreferences::save(const std::shared_ptr<Record>& record, Snapshot settings,
                              ErrorCompletion completion) {
  std::optional<PlatformError> error;
  {
    std::lock_guard lock(mutex_);
    // The save is logged when it is requested, with profile kUnsaved for a first save, and its
    // failure is taken at the same time.
    saves_.push_back({record->index, settings});
    error = take(saveFailures_);
  }
  enqueue("save", [this, record, settings = std::move(settings), error,
                   completion = std::move(completion)] {
    // A failed save leaves the store untouched but still hands its error to the completion.
    if (!error) applySave(record, settings);
    completion(error);
  });
}

void FakeVPNPreferences::applySave(const std::shared_ptr<Record>& record,
                                   const Snapshot& settings) {
  std::lock_guard lock(mutex_);
  record->settings = settings;
  // Only the first successful save appends the record. Example: with two profiles stored, a new
  // profile's save gives it position 2, and later saves update position 2 in place.
  if (record->index == kUnsaved) {
    record->index = records_.size();
    records_.push_back(record);
  }
}

size_t FakeVPNPreferences::profileCount() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

FakeVPNPreferences::Snapshot FakeVPNPreferences::profile(size_t index) const {
  std::lock_guard lock(mutex_);
  return records_.at(index)->settings;
}

// Connection requests ------------------------------------------------------------------------

std::optional<PlatformError> FakeVPNPreferences::recordStart(const Record& record,
                                                             const StartOptions& options) {
  std::lock_guard lock(mutex_);
  // A profile that was never saved is logged with position kUnsaved.
  starts_.push_back({record.index, options});
  return take(startFailures_);
}

void FakeVPNPreferences::recordStop(const Record& record) {
  std::lock_guard lock(mutex_);
  stops_.push_back(record.index);
}

std::optional<PlatformError> FakeVPNPreferences::send(const Record& record,
                                                      std::vector<uint8_t> data,
                                                      ProviderResponseHandler handler) {
  std::optional<PlatformError> refusal;
  {
    std::lock_guard lock(mutex_);
    refusal = take(sendRefusals_);
    // Refused sends are still logged, with refused set to true.
    messages_.push_back({record.index, std::move(data), refusal.has_value()});
  }
  // A refused send never answers, as the platform promises.
  if (refusal) return refusal;
  // The reply is an empty byte vector. It is queued with kind "reply" so that withholdReplies()
  // can hold it back.
  enqueue("reply", [handler = std::move(handler)] { handler(std::vector<uint8_t>{}); });
  return std::nullopt;
}

// Records ------------------------------------------------------------------------------------

size_t FakeVPNPreferences::loadCount() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

size_t FakeVPNPreferences::observerRegistrations() const {
  std::lock_guard lock(mutex_);
  // Counts every addStatusObserver() call.
  return observers_.size();
}

}  // namespace lumaveil::test
