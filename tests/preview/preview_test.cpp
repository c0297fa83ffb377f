#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <typeinfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_classification.h"
#include "preview/byte_source.h"
#include "preview/document_view.h"
#include "preview/office_text.h"
#include "preview/preview_kind.h"
#include "preview/tool_run.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

std::string Sample(const std::string& name) { return std::string(MENDWELL_PREVIEW_FILES) + "/" + name; }

// The one-letter state of a process from /proc ('R', 'S', 'Z', ...), and
// its command; state 0 when there is no such process.
char ProcessState(pid_t pid, std::string* command) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return 0;
  *command = line.substr(open + 1, close - open - 1);
  return line[close + 2];
}

TEST(PreviewKind, ChosenByExtension) {
  const struct {
    const char* name;
    bool folder;
    PreviewKind kind;
  } cases[] = {
      {"a.mp3", false, PreviewKind::kAudio},   {"clip.MP4", false, PreviewKind::kVideo},
      {"doc.pdf", false, PreviewKind::kPdf},   {"letter.docx", false, PreviewKind::kDocument},
      {"x.7z", false, PreviewKind::kDocument}, {"photo.JPG", false, PreviewKind::kPicture},
      {"scan.tif", false, PreviewKind::kPicture}, {"notes.txt", false, PreviewKind::kRaw},
      {"noextension", false, PreviewKind::kRaw}, {"photos", true, PreviewKind::kFolder},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewKindOf(c.name, c.folder), c.kind) << c.name;
}

TEST(PreviewKind, RawTextBreaksEvery1024Bytes) {
  const struct {
    size_t n;
    size_t breaks;
  } cases[] = {{0, 0}, {5, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {3000, 3}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.n, 'a');
    if (c.n > 2) bytes[1] = 0;
    const std::string text = RawText(bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), c.n + c.breaks) << c.n;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.breaks)) << c.n;
    if (c.n > 2) {
      EXPECT_EQ(text[1], '.');
    }
    if (c.n >= 1025) {
      EXPECT_EQ(text[1024], '\n');
    }
  }
  const uint8_t high[] = {0xe9, 0x41};
  EXPECT_EQ(RawText(high, 2), std::string("\xe9" "A\n"));
}

TEST(HexView, LineLayoutAndOffsets) {
  const uint8_t bytes[] = {'H', 'e', 'l', 'l', 'o', 0, 1, 0x7f, 'w', 'o', 'r', 'l', 'd', '!', 0xff, '.', 'x'};
  EXPECT_EQ(HexLine(0x10, bytes, 16),
            "00000010  48 65 6c 6c 6f 00 01 7f  77 6f 72 6c 64 21 ff 2e  Hello...world!..");
  EXPECT_EQ(HexLine(0x123456789ull, bytes, 3),
            "123456789  48 65 6c                                          Hel");
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {{"4096", true, 4096}, {"0x1000", true, 4096}, {"1000h", true, 4096}, {" 0XfF ", true, 255},
               {"", false, 0},       {"12x", false, 0},      {"0x", false, 0},       {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseOffset(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(HexView, ReadsALargeFileWhereAsked) {
  // A sparse 4 GiB file with a mark near its end: reading there touches
  // only that page.
  test::TempDir dir;
  const std::string path = dir.File("big.bin");
  const uint64_t size = 4ull << 30;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::pwrite(fd, "MARK", 4, static_cast<off_t>(size - 20)), 4);
  ::close(fd);
  ByteSource source;
  ASSERT_TRUE(source.OpenFile(path));
  EXPECT_EQ(source.size(), size);
  uint8_t line[16];
  ASSERT_EQ(source.Read(size - 32, line, 16), 16u);
  EXPECT_EQ(HexLine(size - 32, line, 16), "ffffffe0  00 00 00 00 00 00 00 00  00 00 00 00 4d 41 52 4b  ............MARK");
  EXPECT_EQ(source.Read(size - 4, line, 16), 4u);
  EXPECT_EQ(source.Read(size, line, 16), 0u);
}

struct DocumentCase {
  const char* file;
  const char* first;  // the text starts with it
  int lines;          // line breaks in the text, -1: not checked
};

TEST(DocumentViews, GiveTextCellsSlidesAndListings) {
  const DocumentCase cases[] = {
      {"letter.docx", "Dear\treader\nParagraph 00 of", -1},
      {"notes.odt", "Heading\none   two\tthree\n", 2},
      {"table.xlsx", "name1\t10\tTRUE\nname2\t20\tFALSE\n", 10},
      {"sheet.ods", "a1\tx\tx\n\t\t\n\t\t\na4\t\t\n", 4},
      {"talk.pptx", "Slide 1 title\nPoint 1\nSlide 2 title\n", 40},
      {"slides.odp", "Page 1\nPage 2\n", 20},
      {"files.zip", "-------------------", 4},
      {"files.tar", "-------------------", 4},
      {"files.7z", "-------------------", 4},
      {"zeros.tar.gz", "-------------------", 3},
      {"streamed.zip", "-------------------", 3},
      {"data.bin.gz", "-------------------", 2},
      {"notes.txt.gz", "-------------------", 2},
  };
  for (const auto& c : cases) {
    auto view = MakeDocumentView(ExtensionOfName(c.file), "");
    ASSERT_TRUE(view) << c.file;
    QString text;
    ASSERT_EQ(view->Convert(Sample(c.file), &text), kOk) << c.file;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.first))) << c.file << ": " << text.left(200).toStdString();
    if (c.lines >= 0) {
      EXPECT_EQ(text.count(QLatin1Char('\n')), c.lines) << c.file << ": " << text.toStdString();
    }
  }
}

TEST(DocumentViews, KeepToTheirLimits) {
  QString text;
  ASSERT_EQ(CWord().Convert(Sample("letter.docx"), &text), kOk);
  EXPECT_EQ(text.size(), kWordTextChars);
  ASSERT_EQ(CPPT().Convert(Sample("talk.pptx"), &text), kOk);
  EXPECT_TRUE(text.contains(QStringLiteral("Slide 20 title")));
  EXPECT_FALSE(text.contains(QStringLiteral("Slide 21")));
  ASSERT_EQ(CExcel().Convert(Sample("table.xlsx"), &text), kOk);
  EXPECT_TRUE(text.endsWith(QStringLiteral("name10\t100\tFALSE\n")));
  ASSERT_EQ(CZIP().Convert(Sample("files.zip"), &text), kOk);
  for (const char* name : {"readme.txt", "docs/report.txt", "photo.jpg"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(name))) << name;
}

TEST(DocumentViews, FactoryOrder) {
  const struct {
    const char* ext;
    const char* cls;
  } cases[] = {{"pps", "CPPT"}, {"csv", "CExcel"}, {"msg", "CExcel"}, {"rtf", "CWord"},
               {"pdf", "CPDF"}, {"iso", "CZIP"},   {"txt", nullptr}};
  for (const auto& c : cases) {
    auto view = MakeDocumentView(c.ext, "");
    if (!c.cls) {
      EXPECT_FALSE(view) << c.ext;
      continue;
    }
    ASSERT_TRUE(view) << c.ext;
    const std::string name = typeid(*view).name();
    EXPECT_NE(name.find(c.cls), std::string::npos) << c.ext << " " << name;
  }
}

TEST(DocumentViews, HostileInputsFail) {
  QString text;
  // The bomb's text part unpacks beyond the cap: refused, nothing read.
  QByteArray part;
  EXPECT_EQ(ReadZipMember(Sample("bomb.docx"), "word/document.xml", &part), kErrFileTooLarge);
  EXPECT_TRUE(part.isEmpty());
  EXPECT_NE(CWord().Convert(Sample("bomb.docx"), &text), kOk);
  // Without its central directory a document is read from header to
  // header, and the 8 MiB unpacked on the way count against the cap.
  EXPECT_EQ(ReadZipMember(Sample("streamed.docx"), "word/document.xml", &part), kOk);
  EXPECT_TRUE(part.contains("streamed"));
  EXPECT_EQ(ReadZipMember(Sample("streamed.docx"), "word/document.xml", &part, 1 << 20), kErrFileTooLarge);
  // Not a container at all.
  EXPECT_NE(CWord().Convert(Sample("page.pdf") , &text), kOk);
  EXPECT_NE(CZIP().Convert(Sample("broken.jpg"), &text), kOk);
  // 100,000 entries: listed up to the entry limit, and marked cut.
  CZIP many;
  ASSERT_EQ(many.Convert(Sample("many.zip"), &text), kOk);
  EXPECT_TRUE(many.cut());
  EXPECT_EQ(text.count(QLatin1Char('\n')), CZIP::entryLimit + 1);
}

TEST(DocumentViews, HostileDocumentsFailOrStaySmall) {
  // Each is a few kilobytes on disk. Read whole, the first four would give
  // megabytes of text or more; the sheet's second row would count past the
  // largest 64-bit number.
  const struct {
    const char* file;
    bool refused;
    qsizetype maxChars;  // when not refused, the text stays within this
  } cases[] = {
      {"same-slide.pptx", false, kSlideTextChars},
      {"entity.xlsx", true, 0},
      {"spaces.ods", false, kCellTextChars + 1},
      {"longnames.tar.gz", false, 4 * (CZIP::nameLimitChars + 64)},
      {"hugerow.xlsx", false, 64},
  };
  for (const auto& c : cases) {
    auto view = MakeDocumentView(ExtensionOfName(c.file), "");
    ASSERT_TRUE(view) << c.file;
    QString text;
    const Status st = view->Convert(Sample(c.file), &text);
    if (c.refused) {
      EXPECT_EQ(st, kErrInvalidData) << c.file;
      continue;
    }
    ASSERT_EQ(st, kOk) << c.file;
    EXPECT_FALSE(text.isEmpty()) << c.file;
    EXPECT_LE(text.size(), c.maxChars) << c.file;
  }
}

TEST(DocumentViews, ArchiveListingStopsAtItsLimits) {
  // Each case lowers one limit: the listing stops there, is marked cut and
  // does not name the entry beyond it.
  const qsizetype listingLimit = CZIP::listingLimitChars;
  const int64_t skipLimit = CZIP::skipLimitBytes, solidSkipLimit = CZIP::solidSkipLimitBytes;
  const struct {
    const char* file;
    void (*lower)();
    const char* beyond;  // null: only the first entry is listed
  } cases[] = {
      {"longnames.tar.gz", [] { CZIP::listingLimitChars = 10000; }, "third-"},
      // Stepping over the first entry would unpack 8 MiB.
      {"zeros.tar.gz", [] { CZIP::skipLimitBytes = 1 << 20; }, "after.txt"},
      // A zip without its central directory: libarchive would inflate the
      // first entry in one step, past the limit.
      {"streamed.zip", [] { CZIP::skipLimitBytes = 1 << 20; }, "after.txt"},
      {"files.7z", [] { CZIP::solidSkipLimitBytes = 1; }, nullptr},
  };
  for (const auto& c : cases) {
    c.lower();
    CZIP zip;
    QString text;
    const Status st = zip.Convert(Sample(c.file), &text);
    CZIP::listingLimitChars = listingLimit;
    CZIP::skipLimitBytes = skipLimit;
    CZIP::solidSkipLimitBytes = solidSkipLimit;
    ASSERT_EQ(st, kOk) << c.file;
    EXPECT_TRUE(zip.cut()) << c.file;
    if (c.beyond) {
      EXPECT_GT(text.count(QLatin1Char('\n')), 1) << c.file;
      EXPECT_FALSE(text.contains(QString::fromLatin1(c.beyond))) << c.file;
    } else {
      EXPECT_EQ(text.count(QLatin1Char('\n')), 2) << c.file << ": " << text.toStdString();
    }
  }
}

TEST(DocumentViews, ArchiveListingRunsNoOutsideProgram) {
  // libarchive can hand lzop-compressed data to an "lzop" program; one on
  // the PATH that leaves a mark shows whether it was started.
  test::TempDir dir;
  const std::string mark = dir.File("ran");
  const std::string program = "#!/bin/sh\ntouch " + mark + "\ncat >/dev/null\n";
  test::WriteFile(dir.File("lzop"), std::vector<uint8_t>(program.begin(), program.end()));
  ASSERT_EQ(::chmod(dir.File("lzop").c_str(), 0700), 0);
  const std::vector<uint8_t> packed = {0x89, 'L', 'Z', 'O', 0, '\r', '\n', 0x1a, '\n', 0x10, 0x30, 0x20, 0xa0, 9, 0x40};
  test::WriteFile(dir.File("packed.tar"), packed);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
  QString text;
  CZIP().Convert(dir.File("packed.tar"), &text);
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mark)));
}

TEST(PdfView, DrawsTheFirstPage) {
  test::TempDir dir;
  QString picture;
  ASSERT_EQ(CPDF(dir.File("page.png")).Convert(Sample("page.pdf"), &picture), kOk);
  EXPECT_EQ(picture.toStdString(), dir.File("page.png"));
  QFile file(picture);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray head = file.read(24);
  ASSERT_EQ(head.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
  // 300 x 200 points drawn 1600 pixels wide.
  const auto be32 = [&](int at) {
    return (static_cast<uint8_t>(head[at]) << 24) | (static_cast<uint8_t>(head[at + 1]) << 16) |
           (static_cast<uint8_t>(head[at + 2]) << 8) | static_cast<uint8_t>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 1600);
  EXPECT_NEAR(be32(20), 1067, 1);
}

TEST(PdfView, DamagedOrStalledRenderingFails) {
  test::TempDir dir;
  QString picture;
  EXPECT_NE(CPDF(dir.File("t.png")).Convert(Sample("truncated.pdf"), &picture), kOk);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("t.png"))));
  // A renderer that never ends is stopped at its time limit.
  const std::string script = dir.File("stall.sh");
  test::WriteFile(script, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 's', 'l', 'e', 'e', 'p', ' ', '6', '0', '\n'});
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  const QString renderer = CPDF::Renderer();
  const int limit = CPDF::TimeLimitMs();
  CPDF::Renderer() = QString::fromStdString(script);
  CPDF::TimeLimitMs() = 200;
  EXPECT_EQ(CPDF(dir.File("s.png")).Convert(Sample("page.pdf"), &picture), kErrBusy);
  CPDF::Renderer() = renderer;
  CPDF::TimeLimitMs() = limit;
}

TEST(ToolRun, HoldsTheToolToItsMemoryLimit) {
  ToolRun run;
  run.program = QStringLiteral("/bin/sh");
  run.arguments = {QStringLiteral("-c"), QStringLiteral("ulimit -v")};
  run.memoryLimitBytes = size_t{512} << 20;
  std::string output;
  ASSERT_EQ(RunTool(run, &output), kOk);
  EXPECT_EQ(output, "524288\n");  // KiB
}

TEST(ToolRun, EndsWhatTheToolStarted) {
  // A tool that starts a helper in the background, tells its id and waits
  // for it. The run is cancelled once the id is known; the helper must end
  // with the tool.
  test::TempDir dir;
  const std::string idFile = dir.File("helper.pid");
  const std::string script = "#!/bin/sh\nsleep 600 &\necho $! > " + idFile + ".new\nmv " + idFile + ".new " +
                             idFile + "\nwait\n";
  test::WriteFile(dir.File("tool.sh"), std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(::chmod(dir.File("tool.sh").c_str(), 0700), 0);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    for (int i = 0; i < 6000 && !QFileInfo::exists(QString::fromStdString(idFile)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
  });
  ToolRun run;
  run.program = QString::fromStdString(dir.File("tool.sh"));
  run.timeLimitMs = 600000;
  run.cancel = &cancel;
  const Status st = RunTool(run);
  canceller.join();
  EXPECT_EQ(st, RESULT_CANCELLED);
  pid_t helper = 0;
  std::ifstream(idFile) >> helper;
  ASSERT_GT(helper, 1);
  // A killed helper is gone, or a zombie until its new parent reaps it.
  std::string command;
  char state = ProcessState(helper, &command);
  for (int i = 0; i < 1000 && state && state != 'Z' && state != 'X'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = ProcessState(helper, &command);
  }
  EXPECT_TRUE(!state || state == 'Z' || state == 'X') << state;
  if (state && state != 'Z' && state != 'X' && command == "sleep") ::kill(helper, SIGKILL);
}

TEST(DocumentViews, LegacyWordThroughLibreOffice) {
  if (!OfficeConverterAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  test::TempDir dir;
  // LibreOffice makes the .doc from the ODT and reads it back.
  ASSERT_EQ(test::RunCommand("cd " + dir.path() + " && soffice --headless --convert-to doc " +
                             Sample("notes.odt") + " >/dev/null 2>&1"),
            0);
  QString text;
  ASSERT_EQ(CWord().Convert(dir.File("notes.doc"), &text), kOk);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Heading")));
}

}  // namespace
}  // namespace mendwell
