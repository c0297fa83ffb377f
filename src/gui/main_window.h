// The main window: four pages (what to look for, which medium, which file
// types, the results) walked with the tabs and the Back and Next buttons;
// every long operation in a modal progress window; the medium list
// following devices as they come and go.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/file_type_options.h"
#include "engine/scan_driver.h"
#include "gui/medium_list.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace mendwell::gui {

class DeviceMonitor;
class ProgressDialog;
class ResultsPage;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  enum Page { kTypePage = 0, kMediumPage = 1, kFileTypePage = 2, kResultPage = 3 };

  // What the window asks of the person through the desktop's file
  // dialogs; tests put answers in their place. An empty text is Cancel.
  struct Choosers {
    std::function<QString(QWidget*)> recoveryFolder;
    std::function<QString(QWidget*)> imageToLoad;
    std::function<QString(QWidget*, const QString& proposed)> imageToCreate;
  };

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  int page() const { return page_; }
  int professional() const { return professional_; }
  bool createImageMode() const { return createImageMode_; }
  bool mediumSelected() const { return mediumSelected_; }
  Choosers& choosers() { return choosers_; }
  void SetEngineFactory(EngineFactory factory) { factory_ = std::move(factory); }
  MediumListView* mediumList() const { return diskList_; }
  ResultsPage* resultsPage() const { return results_; }
  const std::vector<FoundFile>& found() const { return found_; }
  ChosenTypes& chosenTypes() { return chosen_; }
  // The label of the medium page's information panel (1..6).
  QLabel* InfoLabel(int n) const;

  // Button actions, as the buttons run them.
  void ChooseMode(int professional, bool createImage);
  void Back();
  void Next();
  void StartScan();
  void StartRecovery();
  void LoadImage();
  void CreateImage();
  void SwitchLanguage(const std::string& identifier);
  // Previews one found file (index into found()) in the results page.
  void StartPreview(uint32_t file);
  void RefreshMedia(int mode);
  // Reads the texts of the current language again and shows them.
  void Retranslate();

 signals:
  // A progress window is about to run (tests and the picture tour watch
  // it).
  void progressWindowOpened(mendwell::gui::ProgressDialog* window);
  void pageShown(int page);
  void languageChanged();
  // A preview was put in the pane (or abandoned).
  void previewFinished(uint32_t file, int result);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildTypePage();
  QWidget* BuildMediumPage();
  QWidget* BuildFileTypePage();
  void ShowPage(int page);
  void ApplyPageTexts();
  void FillMediumInfo(const MediumEntry* entry);
  void SetCategory(int group, bool on);
  void SyncTypeBoxes();
  void Search();
  void UpdateSummary();
  void ReleaseLastScan();
  void ReportScanProblems(const std::vector<std::shared_ptr<MediumRow>>& rows,
                          const std::vector<RowScanStatus>& status);
  int RunProgress(ProgressDialog& window);
  void CheckDiskRights();
  void RestartAsAdministrator();
  QString RowName(const MediumRow& row) const;

  int page_ = kTypePage;
  int professional_ = 1;
  bool createImageMode_ = false;
  bool mediumSelected_ = false;
  bool scanStartedFromFileTypePage_ = false;
  int lastScanProfessional_ = 1;
  std::string lastScanLogPath_;
  std::string destinationFolder_;
  bool busy_ = false;
  bool haveResults_ = false;
  ChosenTypes chosen_;
  EngineFactory factory_;
  Choosers choosers_;
  // The rows of the last scan keep their engines (and the found files
  // point at them) until the next scan, even when a device goes away.
  std::vector<std::shared_ptr<MediumRow>> scannedRows_;
  std::vector<FoundFile> found_;
  QTranslator qtTranslator_;

  QWidget* header_;
  QLabel* productName_;
  QToolButton* assist_;
  QMenu* menu_;
  QMenu* languageMenu_;
  QWidget* tabBar_;
  QPushButton* tabScan_;
  QPushButton* tabFileType_;
  QPushButton* tabRecover_;
  QWidget* headings_;
  QLabel* txt1_;
  QLabel* txt2_;
  QStackedWidget* pages_;
  QWidget* bottomBar_;
  QLabel* selectedInfo_;
  QPushButton* prev_;
  QPushButton* next_;
  QPushButton* scan_;
  QPushButton* recover_;
  QPushButton* createImageButton_;
  QPushButton* loadImage_;
  // Page 0.
  QLabel* mainInfo_;
  QPushButton* start_;
  std::vector<QAbstractButton*> modeButtons_;
  QCheckBox* categoryBoxes_[kTypeGroupCount];
  QCheckBox* recoverAll_;
  // Page 1.
  MediumListView* diskList_;
  QLabel* labels_[6];
  QLabel* rightsInfo_;
  QPushButton* rightsButton_;
  // Page 2.
  std::vector<QCheckBox*> optionBoxes_;
  QCheckBox* groupBoxes_[kTypeGroupCount];
  // Page 3.
  ResultsPage* results_;

  DeviceMonitor* monitor_;
  QTimer arrivalTimer_;
  QTimer removalTimer_;
};

}  // namespace mendwell::gui
