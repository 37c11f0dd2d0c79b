#include "platform/application.h"

namespace lumaveil {

NSWindow::NSWindow(NSRect contentRect, unsigned long, unsigned long, bool) : frame_(contentRect) {}

void NSWindow::setFrame(NSRect frame, bool) { frame_ = frame; }

void NSWindow::makeKeyAndOrderFront(const void*) {
  visible_ = true;
  key_ = true;
  if (onMadeKey) onMadeKey(*this);
}

void NSWindow::close() {
  visible_ = false;
  key_ = false;
}

void NSWindow::setContentViewController(std::shared_ptr<FlutterViewController> controller) {
  // Installing a view controller resizes the window to the controller's view, as the framework
  // does; the caller restores the frame it wants afterwards.
  contentViewController_ = std::move(controller);
  frame_ = NSRect{frame_.x, frame_.y, 800, 600};
}

}  // namespace lumaveil
