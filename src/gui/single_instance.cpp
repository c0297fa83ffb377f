#include "gui/single_instance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

namespace mendwell::gui {

namespace {
constexpr int kWaitMs = 3000;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::DefaultName() {
  QString session = qEnvironmentVariable("XDG_SESSION_ID");
  if (session.isEmpty()) session = qEnvironmentVariable("DISPLAY");
  return QStringLiteral("Quarvel_Mendwell_2019_For_Linux-%1-%2").arg(::getuid()).arg(session);
}

SingleInstance::Outcome SingleInstance::Claim() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name_);
    if (socket.waitForConnected(kWaitMs)) {
      socket.write("activate\n");
      socket.flush();
      QByteArray answer;
      while (!answer.contains('\n') && socket.waitForReadyRead(kWaitMs)) answer += socket.readAll();
      return answer.startsWith("shown") ? Outcome::kActivatedOther : Outcome::kOtherWithoutWindow;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (server_->listen(name_)) break;
    // Another copy started at the same moment: ask it instead.
    delete server_;
    server_ = nullptr;
  }
  if (!server_) return Outcome::kOtherWithoutWindow;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (!client->canReadLine()) return;
        client->readAll();
        const bool shown = activate_ && activate_();
        client->write(shown ? "shown\n" : "nowindow\n");
        client->flush();
        client->disconnectFromServer();
      });
    }
  });
  return Outcome::kFirst;
}

}  // namespace mendwell::gui
