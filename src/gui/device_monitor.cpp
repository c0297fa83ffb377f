#include "gui/device_monitor.h"

#include <libudev.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstring>

namespace mendwell::gui {

DeviceMonitor::DeviceMonitor(QObject* parent) : QObject(parent) {
  udev_ = udev_new();
  if (!udev_) return;
  // Without a running udev daemon nobody forwards events on the "udev"
  // source: listen to the kernel's own.
  const bool daemon = ::access("/run/udev/control", F_OK) == 0;
  for (const char* source : {daemon ? "udev" : "kernel", "kernel"}) {
    monitor_ = udev_monitor_new_from_netlink(udev_, source);
    if (!monitor_) continue;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
      source_ = source;
      break;
    }
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
  if (!monitor_) return;
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceMonitor::Read);
}

DeviceMonitor::~DeviceMonitor() {
  delete notifier_;
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void DeviceMonitor::Read() {
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (!device) return;
  const char* action = udev_device_get_action(device);
  if (action && std::strcmp(action, "add") == 0) {
    emit arrived();
  } else if (action && std::strcmp(action, "remove") == 0) {
    emit removed();
  } else if (action && std::strcmp(action, "change") == 0) {
    // A card put into or taken out of a reader changes the reader's disk.
    emit removed();
    emit arrived();
  }
  udev_device_unref(device);
}

}  // namespace mendwell::gui
