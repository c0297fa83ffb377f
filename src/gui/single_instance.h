// One running copy per user session. The first start listens on a local
// socket in the abstract namespace (nothing left on disk after a crash);
// a second start connects, asks the first to bring its window to the
// front, and ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace mendwell::gui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { kFirst, kActivatedOther, kOtherWithoutWindow };

  // name: the socket name (the user's and session's own by default).
  explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the first instance, or tells the running one to show its
  // window (kActivatedOther) or learns that it has none yet.
  Outcome Claim();
  // The first instance's answer to a second start: show the window and
  // return true, or false while there is none.
  void SetActivator(std::function<bool()> activate) { activate_ = std::move(activate); }

  static QString DefaultName();

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
  std::function<bool()> activate_;
};

}  // namespace mendwell::gui
