// Logs never block and never lie: log-file lines cannot be split or forged,
// the file rotates past its size, access lines go through a bounded buffer
// that drops (and says so) rather than making a request wait, and a token in
// a query never reaches a log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/apireq/log_target.h"
#include "app/middleware/request_log.h"
#include "pkg/logger/buffered_lines.h"
#include "pkg/logger/logger.h"
#include "support/temp_log.h"

namespace velt {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of a log-file line: after "[VelServerV2]date time ".
std::string Message(const std::string& line) {
  const size_t blank = line.find(' ', line.find(' ') + 1);
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

TEST(LogFile, ControlCharactersAreEscaped) {
  struct Case {
    const char* what;
    std::string message;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain text and UTF-8", "Número ñ C:\\VELT", "Número ñ C:\\VELT"},
      {"line feed and carriage return", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"the final newline ends the line", "detenido.\n", "detenido."},
      {"only one final newline", "x\n\n", "x\\n"},
      {"escape and NUL", std::string("e\x1b[31m\0z", 8), "e\\x1b[31m\\x00z"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"a tab stays", "Error Nadro \tgetClienteFromVelt()", "Error Nadro \tgetClienteFromVelt()"},
      {"C1 next line", "a\xC2\x85z", "a\\u0085z"},
      {"line and paragraph separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u2028z\\u2029"},
      {"other C2 and E2 sequences stay", "\xC2\xA9 \xE2\x82\xAC", "\xC2\xA9 \xE2\x82\xAC"},
      {"a cut sequence at the end stays", "a\xC2", "a\xC2"},
  };
  testing::TempLog file;
  for (const Case& c : cases) log::line(c.message);
  const std::vector<std::string> lines = lines_of(file.text());
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Message(lines[i]), cases[i].written) << cases[i].what;
  }
}

// An outside service's message once carried a line break followed by a
// whole log line of its own making.
TEST(LogFile, AMessageCannotForgeALine) {
  testing::TempLog file;
  log::line(
      "Soap.CallWsNadro() Error en la respuesta: x\r\n[VelServerV2]2026/01/01 00:00:00 VELT "
      "Server Iniciado");
  const std::vector<std::string> lines = lines_of(file.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("x\\r\\n[VelServerV2]2026/01/01"), std::string::npos) << lines[0];
}

class LogRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velt-rotation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "RivoDudidaR2.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // "line NN" padded so that every written line has the same length.
  static std::string numbered(int n) {
    std::string text = "line " + std::to_string(100 + n);
    return text + std::string(20, '.');
  }
  static int number_of(const std::string& line) {
    return std::stoi(Message(line).substr(5, 3)) - 100;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogRotation, PastTheLimitTheFileIsRenamedAndBegunAnew) {
  log::Logger logger(path_);
  logger.set_max_bytes(400);
  for (int i = 0; i < 40; ++i) logger.write(numbered(i));

  const std::string current = read_file(path_);
  const std::string rotated = read_file(path_ + ".1");
  EXPECT_LE(current.size(), 400u);
  EXPECT_LE(rotated.size(), 400u);
  EXPECT_GT(rotated.size(), 300u);  // filled up to the limit before rotating
  // One older copy only.
  EXPECT_FALSE(fs::exists(path_ + ".2"));
  std::vector<std::string> lines = lines_of(rotated);
  for (const std::string& line : lines_of(current)) lines.push_back(line);
  // The newest lines, in order, with none lost between the two files.
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(number_of(lines[i]), 40 - static_cast<int>(lines.size()) + static_cast<int>(i));
  }
}

TEST_F(LogRotation, AWriterThatFindsTheFileAlreadyRotatedOpensTheNewOne) {
  // Two writers of one file, as the service and a control command beside it.
  log::Logger first(path_);
  log::Logger second(path_);
  first.set_max_bytes(200);
  second.set_max_bytes(200);
  for (int i = 0; i < 5; ++i) first.write(numbered(i));  // rotates once
  const std::string rotated_by_first = read_file(path_ + ".1");
  ASSERT_FALSE(rotated_by_first.empty());
  second.write(numbered(50));
  // The second writer's file had been renamed under it: it moves to the new
  // file instead of renaming that one over the copy the first one made.
  EXPECT_EQ(read_file(path_ + ".1"), rotated_by_first);
  EXPECT_NE(read_file(path_).find(numbered(50)), std::string::npos);
}

TEST_F(LogRotation, NoLimitNoRotation) {
  log::Logger logger(path_);
  logger.set_max_bytes(0);
  for (int i = 0; i < 40; ++i) logger.write(numbered(i));
  EXPECT_FALSE(fs::exists(path_ + ".1"));
  EXPECT_EQ(lines_of(read_file(path_)).size(), 40u);
}

// A sink that holds every write until the test lets it go, as standard
// output does when its reader stops reading.
class StuckSink {
 public:
  void Write(std::string_view lines) {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    text_ += lines;
  }
  bool wait_for_first_write() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int calls_ = 0;
  std::string text_;
};

std::string dropped_notice(std::uint64_t n) {
  return "dropped " + std::to_string(n);
}

// A buffer of `max_bytes` in front of a stuck output, whose drain thread is
// held there by the line "first". However a test ends, the thread is let go
// before the buffer waits for it.
struct StuckBuffer {
  explicit StuckBuffer(size_t max_bytes)
      : buffer([this](std::string_view l) { sink.Write(l); }, dropped_notice, options(max_bytes)) {
    buffer.push("first");
  }
  ~StuckBuffer() { sink.Open(); }
  static log::BufferedLines::Options options(size_t max_bytes) {
    log::BufferedLines::Options o;
    o.max_bytes = max_bytes;
    return o;
  }
  // Whether the drain thread is now held by the output.
  bool held() { return sink.wait_for_first_write(); }
  // "line 0" to "line <n - 1>", far more than the buffer holds: none of
  // these calls may wait.
  void push_lines(int n) {
    for (int i = 0; i < n; ++i) buffer.push("line " + std::to_string(i));
  }

  StuckSink sink;
  log::BufferedLines buffer;
};

TEST(BufferedLines, AStuckOutputCostsLinesNotWritersAndTheLossIsCounted) {
  StuckBuffer stuck(1000);
  ASSERT_TRUE(stuck.held()) << "the first line never reached the output";
  constexpr int kLines = 500;
  stuck.push_lines(kLines);
  StuckSink& sink = stuck.sink;
  log::BufferedLines& buffer = stuck.buffer;
  EXPECT_FALSE(buffer.flush(std::chrono::milliseconds(10)));
  const std::uint64_t dropped = buffer.dropped();
  EXPECT_GT(dropped, 0u);

  sink.Open();
  ASSERT_TRUE(buffer.flush(std::chrono::seconds(20)));
  const std::vector<std::string> lines = lines_of(sink.Text());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "first");
  // Every line is either written or counted, and the count follows the
  // lines that came before the gap.
  EXPECT_EQ(lines.back(), dropped_notice(dropped));
  EXPECT_EQ(lines.size() - 2 + dropped, static_cast<size_t>(kLines));
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i], "line " + std::to_string(i - 1));
}

// An end that cannot wait: what is not written is given up and counted,
// the stuck batch included, and nothing reaches the output afterwards.
TEST(BufferedLines, GivingUpCountsWhatWasNotWrittenAndWritesNothingMore) {
  StuckBuffer stuck(100);
  ASSERT_TRUE(stuck.held()) << "the first line never reached the output";
  // "first" is stuck in the output; these wait in the buffer until it is
  // full, and the rest are dropped.
  constexpr int kLines = 50;
  stuck.push_lines(kLines);
  EXPECT_EQ(stuck.buffer.give_up(), 1u + kLines);
  EXPECT_EQ(stuck.buffer.give_up(), 0u) << "given up twice";
  stuck.buffer.push("late");
  EXPECT_FALSE(stuck.buffer.flush(std::chrono::seconds(0)));

  stuck.sink.Open();
  // The drain thread comes back from the output and writes nothing more.
  std::this_thread::sleep_for(stuck.buffer.options().flush_interval * 3);
  EXPECT_EQ(stuck.sink.Text(), "first\n");
}

TEST(BufferedLines, LinesReachTheOutputWithoutAFlush) {
  std::mutex mu;
  std::condition_variable cv;
  std::string written;
  log::BufferedLines buffer(
      [&](std::string_view l) {
        std::lock_guard lock(mu);
        written += l;
        cv.notify_all();
      },
      dropped_notice);
  // The drain thread wakes at least this often on its own.
  EXPECT_LE(buffer.options().flush_interval, std::chrono::milliseconds(100));
  buffer.push("solo\n");
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return written == "solo\n"; }));
}

TEST(BufferedLines, WhatIsHeldIsWrittenWhenTheBufferEnds) {
  std::string written;
  {
    log::BufferedLines::Options options;
    options.flush_interval = std::chrono::hours(1);
    log::BufferedLines buffer([&](std::string_view l) { written += l; }, dropped_notice, options);
    buffer.push("a");
    buffer.push("b");
  }
  EXPECT_EQ(written, "a\nb\n");
}

TEST(LogTarget, ATokenInTheQueryIsMasked) {
  struct Case {
    const char* target;
    const char* logged;
  };
  for (const Case& c : {
           Case{"/api/v4/", "/api/v4/"},
           Case{"/api/v4/x?q=1&limit=20", "/api/v4/x?q=1&limit=20"},
           Case{"/api/v4/x?token=eyJ.abc.def", "/api/v4/x?token=***"},
           Case{"/api/v4/x?q=1&token=s3cr3t&z=2", "/api/v4/x?q=1&token=***&z=2"},
           Case{"/api/v4/x?TOKEN=a&Token=b", "/api/v4/x?token=***&token=***"},
           Case{"/api/v4/x?%74oken=a", "/api/v4/x?token=***"},
           Case{"/api/v4/x?token", "/api/v4/x?token=***"},
           Case{"/api/v4/x?a=1;token=b", "/api/v4/x?a=1;token=***"},
           Case{"/api/v4/x?tokens=a&mytoken=b", "/api/v4/x?tokens=a&mytoken=b"},
           Case{"/api/v4/x?q=token", "/api/v4/x?q=token"},
           // Blanks and controls around the decoded key, and escapes a
           // strict decoder would refuse, hide nothing.
           Case{"/api/v4/x?token%20=a", "/api/v4/x?token=***"},
           Case{"/api/v4/x?token+=a&q=1", "/api/v4/x?token=***&q=1"},
           Case{"/api/v4/x?%09Token%00=a", "/api/v4/x?token=***"},
           Case{"/api/v4/x?tok%65n%zz=a", "/api/v4/x?tok%65n%zz=a"},
           Case{"/api/v4/x?%zztoken=a", "/api/v4/x?%zztoken=a"},
           Case{"/api/v4/x?to%6Ben%20%20=a;%20token", "/api/v4/x?token=***;token=***"},
           Case{"/api/v4/x?to%20ken=a", "/api/v4/x?to%20ken=a"},
       }) {
    EXPECT_EQ(http::target_for_log(c.target), c.logged) << c.target;
  }
}

TEST(LogTarget, AccessLineAndLogFileLineShowTheMaskedQuery) {
  EXPECT_EQ(middleware::access_line("t", 200, 1, "127.0.0.1", "GET",
                                    http::target_for_log("/api/v4/x?q=A&token=abc")),
            "[VELT] t | 200 |    1.000ms | 127.0.0.1 | GET \"/api/v4/x?q=A&token=***\"");
  testing::TempLog file;
  net::Context ctx(net::Request::make("GET", "/api/v4/x?token=abc&q=%41"));
  apireq::log_request_line(ctx, "Error X(): ", "fallo");
  const std::vector<std::string> lines = lines_of(file.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Message(lines[0]), "/api/v4/x?token=***&q=%41 | Error X(): fallo");
}

}  // namespace
}  // namespace velt
