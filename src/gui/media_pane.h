// The embedded player of the preview pane: a video picture (the first
// frame is shown as soon as the file is loaded), play/pause and a position
// slider, through QtMultimedia (GStreamer on Linux). When it cannot play
// the format, "Open with the desktop's player" hands the file to xdg-open;
// such players are tracked (preview_players.h) and ended at the next
// preview and at shutdown.
#pragma once

#include <QWidget>

class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoSink;
class QAudioOutput;

namespace mendwell::gui {

class MediaPane : public QWidget {
  Q_OBJECT
 public:
  explicit MediaPane(QWidget* parent = nullptr);
  ~MediaPane() override;
  // Loads a file (video shows its first frame, audio waits for play).
  void Open(const QString& path, bool video);
  // Stops and lets go of the file.
  void Stop();
  void Retranslate();

  QPushButton* playButton() const { return play_; }
  QPushButton* desktopButton() const { return desktop_; }
  QSlider* slider() const { return slider_; }
  QLabel* status() const { return status_; }
  QMediaPlayer* player() const { return player_; }
  // Video frames put on screen since the program started (tests).
  int framesShown() const { return framesShown_; }

 signals:
  // The desktop's player was started (tests).
  void desktopPlayerStarted(qint64 pid);

 private:
  void OpenWithDesktop();
  void UpdatePlayText();

  QString path_;
  bool video_ = false;
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  QLabel* picture_;
  QVideoSink* sink_;
  int framesShown_ = 0;
  QPushButton* play_;
  QPushButton* desktop_;
  QSlider* slider_;
  QLabel* status_;
  bool sliding_ = false;
};

}  // namespace mendwell::gui
