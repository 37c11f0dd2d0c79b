/*
 * Declares a method channel bound to a fixed name and to a messenger it references but does not
 * own.
 */
#pragma once
// A method channel on the Linux messenger.

#include <string>

#include "platform/flutter_plugin.h"

namespace lumaveil {

// Only a reference is held, so a forward declaration is enough.
class LinuxBinaryMessenger;

class LinuxMethodChannel : public FlutterMethodChannel {
 public:
  LinuxMethodChannel(std::string name, LinuxBinaryMessenger& messenger)
      : name_(std::move(name)), messenger_(messenger) {}

  const std::string& name() const override { return name_; }
  void setMethodCallHandler(FlutterMethodCallHandler handler) override;
  void invokeMethod(const std::string& method, FlutterValue arguments) override;

 private:
  const std::string name_;
  // The messenger must outlive the channel.
  LinuxBinaryMessenger& messenger_;
};

}  // namespace lumaveil
