#include "gui/media_pane.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include "gui/gui_text.h"
#include "gui/preview_players.h"

namespace mendwell::gui {

MediaPane::MediaPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MediaPane"));
  player_ = new QMediaPlayer(this);
  audio_ = new QAudioOutput(this);
  player_->setAudioOutput(audio_);
  // Frames are drawn into a label through a video sink: the first frame
  // shows as soon as the paused player delivers it, and the pane can be
  // grabbed like any other widget.
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("VideoPicture"));
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setMinimumSize(1, 120);
  picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  sink_ = new QVideoSink(this);
  player_->setVideoSink(sink_);
  connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    const QImage image = frame.toImage();
    if (image.isNull()) return;
    const QSize box = picture_->size().expandedTo(QSize(1, 1));
    picture_->setPixmap(QPixmap::fromImage(
        image.width() > box.width() || image.height() > box.height()
            ? image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image));
    ++framesShown_;
  });
  play_ = new QPushButton(this);
  play_->setObjectName(QStringLiteral("PlayBtn"));
  desktop_ = new QPushButton(this);
  desktop_->setObjectName(QStringLiteral("DesktopPlayerBtn"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("PositionSlider"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("MediaStatus"));
  status_->setWordWrap(true);

  auto* controls = new QHBoxLayout;
  controls->addWidget(play_);
  controls->addWidget(slider_, 1);
  controls->addWidget(desktop_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(picture_, 1);
  layout->addWidget(status_);
  layout->addLayout(controls);

  connect(play_, &QPushButton::clicked, this, [this] {
    if (player_->playbackState() == QMediaPlayer::PlayingState)
      player_->pause();
    else
      player_->play();
  });
  connect(desktop_, &QPushButton::clicked, this, &MediaPane::OpenWithDesktop);
  connect(player_, &QMediaPlayer::playbackStateChanged, this, &MediaPane::UpdatePlayText);
  connect(player_, &QMediaPlayer::durationChanged, this,
          [this](qint64 ms) { slider_->setRange(0, static_cast<int>(std::min<qint64>(ms, INT_MAX))); });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
    if (!sliding_) slider_->setValue(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
  });
  connect(slider_, &QSlider::sliderPressed, this, [this] { sliding_ = true; });
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    sliding_ = false;
    player_->setPosition(slider_->value());
  });
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    // Pausing a loaded video draws its first frame.
    if (s == QMediaPlayer::LoadedMedia && video_ && player_->playbackState() == QMediaPlayer::StoppedState)
      player_->pause();
    if (s == QMediaPlayer::InvalidMedia) status_->setText(GuiText("MediaCannotPlay"));
  });
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    // A missing sound server is no fault of the file; an unknown format is.
    if (error == QMediaPlayer::FormatError) status_->setText(GuiText("MediaCannotPlay"));
  });
  Retranslate();
}

MediaPane::~MediaPane() { player_->stop(); }

void MediaPane::Open(const QString& path, bool video) {
  path_ = path;
  video_ = video;
  status_->clear();
  picture_->setVisible(video);
  picture_->clear();
  slider_->setValue(0);
  player_->setSource(QUrl::fromLocalFile(path));
  if (!video) status_->setText(QFileInfo(path).fileName().isEmpty() ? QString() : GuiText("AudioReady"));
}

void MediaPane::Stop() {
  player_->stop();
  player_->setSource(QUrl());
  path_.clear();
}

void MediaPane::OpenWithDesktop() {
  if (path_.isEmpty()) return;
  player_->pause();
  const pid_t pid = PreviewPlayers::Instance().Start("xdg-open", path_.toStdString());
  if (pid > 0) {
    emit desktopPlayerStarted(pid);
  } else {
    status_->setText(GuiText("MediaCannotPlay"));
  }
}

void MediaPane::UpdatePlayText() {
  play_->setText(player_->playbackState() == QMediaPlayer::PlayingState ? GuiText("Pause") : GuiText("Play"));
}

void MediaPane::Retranslate() {
  UpdatePlayText();
  desktop_->setText(GuiText("OpenWithDesktopPlayer"));
}

}  // namespace mendwell::gui
