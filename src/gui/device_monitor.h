// Block devices coming and going, from a libudev monitor on the "block"
// subsystem, read through a QSocketNotifier on the GUI thread. Events come
// from udev when its daemon runs (then the device nodes and their
// properties are ready); otherwise straight from the kernel.
#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace mendwell::gui {

class DeviceMonitor : public QObject {
  Q_OBJECT
 public:
  explicit DeviceMonitor(QObject* parent = nullptr);
  ~DeviceMonitor() override;
  // Whether events arrive at all (the monitor could be set up).
  bool active() const { return monitor_ != nullptr; }
  // "udev" or "kernel" while active.
  const char* source() const { return source_; }

 signals:
  void arrived();
  void removed();

 private:
  void Read();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  const char* source_ = "";
};

}  // namespace mendwell::gui
