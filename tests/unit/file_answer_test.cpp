// Answering files: validators, byte ranges, failures, media types, and
// keeping client supplied names inside their folder.
#include "net/file_answer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velt::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// 2024-03-05 10:20:30.750 UTC; the fraction must not matter to validators.
const auto kModified =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 10h + 20min + 30s + 750ms;
// Last-Modified text expected for kModified: whole seconds only, with the 750 ms fraction dropped.
constexpr const char* kModifiedText = "Tue, 05 Mar 2024 10:20:30 GMT";
// Content type of every plain-text failure and refusal answer.
constexpr const char* kPlain = "text/plain; charset=utf-8";

// Returns the value of the first header with exactly this name. The comparison is case-sensitive,
// so tests must spell names as send_file writes them.
std::optional<std::string> response_header(const Context& ctx, std::string_view name) {
  for (const auto& [field, value] : ctx.response().headers) {
    if (field == name) return value;
  }
  return std::nullopt;
}

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
 protected:
  // The random number in the name keeps test processes running side by side from sharing a folder.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velt-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may have taken permissions away; give them back to clean up.
    for (const auto& entry : fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ignored)) {
      // Links are skipped because fs::permissions follows them and would change their targets,
      // which may lie outside root_ or not exist.
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // Errors are collected into ignored rather than thrown, so a failed cleanup never fails a
    // test.
    fs::remove_all(root_, ignored);
  }

  // Creates any missing parent folders, writes the bytes, and then sets the modification time to
  // kModified. Last-Modified and every validator comparison therefore see a fixed time. Returns
  // the full path.
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed, and so flushed, at the end of this statement. The write
    // happens before the time is set, so it cannot overwrite that time.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(kModified));
    return path.string();
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // The request target is always "/foto"; only the path argument decides which file is answered.
  // Headers and method vary per test.
  static Context serve(const std::string& path, Headers headers = {}, std::string method = "GET") {
    Context ctx(Request::make(method, "/foto", headers, {}, "127.0.0.1"));
    send_file(ctx, path);
    return ctx;
  }

  fs::path root_;
};

// --- byte ranges

struct RangeCase {
  const char* name;
  const char* range;
  int status;
  const char* body;
  std::optional<std::string> content_range = std::nullopt;
};

class FileRanges : public TempFolder, public ::testing::WithParamInterface<RangeCase> {};

// A 416 answer is plain text with no Accept-Ranges header. Every other answer carries the file's
// type, "Accept-Ranges: bytes" and Last-Modified.
TEST_P(FileRanges, AnswersTheSliceOrRefuses) {
  const RangeCase& c = GetParam();
  const auto file = write("foto.jpg", "0123456789");
  const Context ctx = serve(file, {{"Range", c.range}});
  EXPECT_EQ(ctx.response().status, c.status);
  EXPECT_EQ(ctx.response().body, c.body);
  EXPECT_EQ(response_header(ctx, "Content-Range"), c.content_range);
  if (c.status == 416) {
    EXPECT_EQ(response_header(ctx, "Content-Type"), kPlain);
    EXPECT_EQ(response_header(ctx, "Accept-Ranges"), std::nullopt);
  } else {
    EXPECT_EQ(response_header(ctx, "Content-Type"), "image/jpeg");
    EXPECT_EQ(response_header(ctx, "Accept-Ranges"), "bytes");
    EXPECT_EQ(response_header(ctx, "Last-Modified"), kModifiedText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, FileRanges,
    ::testing::Values(
        RangeCase{"no_range", "", 200, "0123456789"},
        RangeCase{"first_byte", "bytes=0-0", 206, "0", "bytes 0-0/10"},
        RangeCase{"middle", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
        RangeCase{"last_byte", "bytes=9-9", 206, "9", "bytes 9-9/10"},
        RangeCase{"open_ended", "bytes=7-", 206, "789", "bytes 7-9/10"},
        RangeCase{"end_past_size_is_cut", "bytes=8-100", 206, "89", "bytes 8-9/10"},
        RangeCase{"suffix", "bytes=-3", 206, "789", "bytes 7-9/10"},
        RangeCase{"suffix_longer_than_file", "bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        RangeCase{"blanks_around", "bytes= 1 - 2 ", 206, "12", "bytes 1-2/10"},
        RangeCase{"unsatisfiable_one_dropped", "bytes=20-30, 3-4", 206, "34", "bytes 3-4/10"},
        RangeCase{"several_ranges_whole_file", "bytes=0-1,4-5", 200, "0123456789"},
        RangeCase{"no_range_listed", "bytes=", 200, "0123456789"},
        RangeCase{"start_at_size", "bytes=10-", 416, "invalid range: failed to overlap",
                  "bytes */10"},
        RangeCase{"start_past_size", "bytes=12-20", 416, "invalid range: failed to overlap",
                  "bytes */10"},
        RangeCase{"empty_suffix", "bytes=-0", 416, "invalid range: failed to overlap",
                  "bytes */10"},
        RangeCase{"end_before_start", "bytes=5-2", 416, "invalid range"},
        RangeCase{"not_a_number", "bytes=a-", 416, "invalid range"},
        RangeCase{"no_dash", "bytes=3", 416, "invalid range"},
        RangeCase{"signed", "bytes=+1-2", 416, "invalid range"},
        RangeCase{"overflow", "bytes=99999999999999999999-", 416, "invalid range"},
        RangeCase{"other_unit", "items=0-1", 416, "invalid range"}),
    [](const auto& info) { return std::string(info.param.name); });

// No byte range fits a zero-length file, yet the answer is 200 with no Content-Range rather than
// 416.
TEST_F(TempFolder, EmptyFileIgnoresTheRange) {
  const auto file = write("empty.jpg", "");
  for (const char* range : {"bytes=0-", "bytes=-5"}) {
    const Context ctx = serve(file, {{"Range", range}});
    EXPECT_EQ(ctx.response().status, 200) << range;
    EXPECT_EQ(response_header(ctx, "Content-Range"), std::nullopt) << range;
  }
}

struct IfRangeCase {
  const char* validator;
  int status;
};

class FileIfRange : public TempFolder, public ::testing::WithParamInterface<IfRangeCase> {};

// A stale validator must get the whole new file, never a slice of it.
TEST_P(FileIfRange, RangeOnlyForTheSameFile) {
  const auto file = write("foto.jpg", "0123456789");
  // Only the exact Last-Modified text keeps the range. A date one second later also gets the whole
  // file, so the check is equality, not ordering, and an entity tag never matches.
  const Context ctx = serve(file, {{"Range", "bytes=0-1"}, {"If-Range", GetParam().validator}});
  EXPECT_EQ(ctx.response().status, GetParam().status) << GetParam().validator;
}

INSTANTIATE_TEST_SUITE_P(table, FileIfRange,
                         ::testing::Values(IfRangeCase{kModifiedText, 206},
                                           IfRangeCase{"Tue, 05 Mar 2024 10:20:29 GMT", 200},
                                           IfRangeCase{"Tue, 05 Mar 2024 10:20:31 GMT", 200},
                                           IfRangeCase{"\"an-etag\"", 200},
                                           IfRangeCase{"not a date", 200}));

// --- If-Modified-Since

struct SinceCase {
  const char* name;
  const char* since;
  int status;
  const char* method = "GET";
  Headers extra = {};
};

class FileModifiedSince : public TempFolder, public ::testing::WithParamInterface<SinceCase> {};

// A 304 keeps Last-Modified but has an empty body and no Content-Type.
TEST_P(FileModifiedSince, NotModifiedOnlyWhenTheCopyIsCurrent) {
  const SinceCase& c = GetParam();
  const auto file = write("foto.jpg", "picture");
  Headers headers = c.extra;
  headers.emplace_back("If-Modified-Since", c.since);
  const Context ctx = serve(file, headers, c.method);
  EXPECT_EQ(ctx.response().status, c.status);
  EXPECT_EQ(response_header(ctx, "Last-Modified"), kModifiedText);
  if (c.status == 304) {
    EXPECT_EQ(ctx.response().body, "");
    EXPECT_EQ(response_header(ctx, "Content-Type"), std::nullopt);
  } else {
    EXPECT_EQ(ctx.response().body, "picture");
  }
}

// All three date forms are accepted, and letter case in day and month names is ignored. A numeric
// zone, a day the month lacks, or trailing text makes the header unreadable, so it is ignored and
// the answer is 200. POST ignores the header, and an If-None-Match header takes precedence over
// it.
INSTANTIATE_TEST_SUITE_P(
    table, FileModifiedSince,
    ::testing::Values(
        SinceCase{"same_second", kModifiedText, 304},
        SinceCase{"one_second_before", "Tue, 05 Mar 2024 10:20:29 GMT", 200},
        SinceCase{"later", "Wed, 06 Mar 2024 00:00:00 GMT", 304},
        SinceCase{"rfc850_form", "Tuesday, 05-Mar-24 10:20:30 GMT", 304},
        SinceCase{"asctime_form", "Tue Mar  5 10:20:30 2024", 304},
        SinceCase{"asctime_before", "Tue Mar  5 10:20:29 2024", 200},
        SinceCase{"case_of_names_ignored", "tue, 05 MAR 2024 10:20:30 GMT", 304},
        SinceCase{"head", kModifiedText, 304, "HEAD"},
        SinceCase{"not_gmt", "Tue, 05 Mar 2024 10:20:30 +0000", 200},
        SinceCase{"no_such_day", "Sat, 31 Feb 2024 10:20:30 GMT", 200},
        SinceCase{"garbage", "yesterday", 200},
        SinceCase{"trailing_text", "Tue, 05 Mar 2024 10:20:30 GMT x", 200},
        SinceCase{"only_for_reads", kModifiedText, 200, "POST"},
        SinceCase{
            "entity_tag_condition_first", kModifiedText, 200, "GET", {{"If-None-Match", "\"x\""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Formatting and parsing must invert each other at every sample, including zero. Hour 24 is
// refused rather than rolled into the next day.
TEST(http_date, FormatsAndReadsBack) {
  for (const int64_t t :
       {int64_t{0}, int64_t{784111777}, int64_t{951782400}, int64_t{4102444799}}) {
    EXPECT_EQ(parse_http_date(http_date(t)), t) << http_date(t);
  }
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-37 00:00:00 GMT"), 2114380800);  // 2037
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 24:00:00 GMT"), std::nullopt);
}

// --- failures

struct FailureCase {
  const char* name;
  int status;
  const char* body;
};

class FileFailures : public TempFolder, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Each case's name is also the file it asks for.
  void SetUp() override {
    TempFolder::SetUp();
    write("plain.jpg", "x");
    fs::create_directories(path("folder.jpg"));
    // A link to its own name never resolves, and it is expected to give 500 rather than 404.
    fs::create_symlink("loop.jpg", path("loop.jpg"));
    // A link whose target does not exist is answered like a missing file.
    fs::create_symlink("nowhere.jpg", path("dangling.jpg"));
    std::ofstream(path("huge.jpg")).close();
    fs::resize_file(path("huge.jpg"), kMaxFileAnswerBytes + 1);  // sparse: costs no disk
    // No writer ever comes: opening it for reading would wait for one.
    ASSERT_EQ(::mkfifo(path("fifo.jpg").c_str(), 0644), 0);
  }
};

// One path element longer than any file system allows.
const std::string kLongName = std::string(300, 'x') + ".jpg";

// Every failure is plain text and carries no Last-Modified header.
TEST_P(FileFailures, AnswersPlainText) {
  const FailureCase& c = GetParam();
  const Context ctx = serve(path(c.name));
  EXPECT_EQ(ctx.response().status, c.status);
  EXPECT_EQ(ctx.response().body, c.body);
  EXPECT_EQ(response_header(ctx, "Content-Type"), kPlain);
  EXPECT_EQ(response_header(ctx, "Last-Modified"), std::nullopt);
}

// "plain.jpg/below.jpg" treats a file as a folder, which counts as missing, while a link loop and
// an oversized file are server errors.
INSTANTIATE_TEST_SUITE_P(
    table, FileFailures,
    ::testing::Values(FailureCase{"missing.jpg", 404, "404 page not found"},
                      FailureCase{"folder.jpg", 404, "404 page not found"},
                      FailureCase{"plain.jpg/below.jpg", 404, "404 page not found"},
                      FailureCase{"dangling.jpg", 404, "404 page not found"},
                      FailureCase{"loop.jpg", 500, "500 Internal Server Error"},
                      FailureCase{"huge.jpg", 500, "500 Internal Server Error"},
                      // Names nothing can have, and what is not a plain file.
                      FailureCase{kLongName.c_str(), 404, "404 page not found"},
                      FailureCase{"fifo.jpg", 404, "404 page not found"}));

// Rights are taken from a file and from a folder. A file below a folder that cannot be searched
// must also give 403, not 404.
TEST_F(TempFolder, UnreadableFileIsForbidden) {
  const auto file = write("secret.jpg", "x");
  write("closed/inner.jpg", "x");
  fs::permissions(file, fs::perms::none);
  fs::permissions(path("closed"), fs::perms::none);
  // A process that can still open a file with no permissions cannot produce the refusal;
  // EachFailureHasItsAnswer reaches the 403 through FailingFiles instead.
  if (std::ifstream(file).is_open()) {
    GTEST_SKIP() << "this process reads any file; the fake below covers the answer";
  }
  for (const std::string& target : {file, path("closed/inner.jpg")}) {
    const Context ctx = serve(target);
    EXPECT_EQ(ctx.response().status, 403) << target;
    EXPECT_EQ(ctx.response().body, "403 Forbidden") << target;
    EXPECT_EQ(response_header(ctx, "Content-Type"), kPlain) << target;
  }
}

// Stands in for a file system whose every read ends one way.
class FailingFiles final : public platform::Files {
 public:
  // read and real_path both return the fixed status and is_link is always false. Whichever of
  // these send_file calls first ends the answer with that status.
  explicit FailingFiles(platform::FileStatus status) : status_(status) {}
  platform::FileStatus read(const std::string&, uint64_t, platform::FileContent&) const override {
    return status_;
  }
  platform::FileStatus real_path(const std::string&, std::string&) const override {
    return status_;
  }
  bool is_link(const std::string&) const override { return false; }

 private:
  platform::FileStatus status_;
};

TEST(FileAnswer, EachFailureHasItsAnswer) {
  using platform::FileStatus;
  // Missing, folder and not-a-file give 404, forbidden gives 403, and too large or any other
  // failure gives 500. Each answer is plain text.
  const std::vector<std::pair<FileStatus, std::pair<int, std::string>>> cases = {
      {FileStatus::kMissing, {404, "404 page not found"}},
      {FileStatus::kFolder, {404, "404 page not found"}},
      {FileStatus::kNotFile, {404, "404 page not found"}},
      {FileStatus::kForbidden, {403, "403 Forbidden"}},
      {FileStatus::kTooLarge, {500, "500 Internal Server Error"}},
      {FileStatus::kOther, {500, "500 Internal Server Error"}},
  };
  for (const auto& [status, answer] : cases) {
    Context ctx(Request::make("GET", "/foto", {}, {}, "127.0.0.1"));
    // The third argument replaces the real file system, so no file named "any.jpg" is needed.
    send_file(ctx, "any.jpg", FailingFiles(status));
    EXPECT_EQ(ctx.response().status, answer.first) << answer.second;
    EXPECT_EQ(ctx.response().body, answer.second);
    EXPECT_EQ(response_header(ctx, "Content-Type"), kPlain);
  }
}

// --- media types

struct TypeCase {
  const char* file;
  const char* type;
};

class FileMediaType : public TempFolder, public ::testing::WithParamInterface<TypeCase> {};

// The type comes from the last path element's extension, compared without regard to case. An
// unknown or absent extension gives a present but empty Content-Type, and "dir.png/inner" has
// none.
TEST_P(FileMediaType, ComesFromTheExtensionOnly) {
  const auto file = write(GetParam().file, "\x89PNG\r\n\x1a\n<html>");  // content never decides
  const Context ctx = serve(file);
  EXPECT_EQ(ctx.response().status, 200);
  EXPECT_EQ(response_header(ctx, "Content-Type"), GetParam().type) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(
    table, FileMediaType,
    ::testing::Values(TypeCase{"a.jpg", "image/jpeg"}, TypeCase{"B.JPG", "image/jpeg"},
                      TypeCase{"c.Jpeg", "image/jpeg"}, TypeCase{"d.PnG", "image/png"},
                      TypeCase{"e.gif", "image/gif"}, TypeCase{"f.pdf", "application/pdf"},
                      TypeCase{"g.velt-unknown", ""}, TypeCase{"no-extension", ""},
                      TypeCase{"dir.png/inner", ""}));

// --- confinement

struct ConfineCase {
  const char* name;
  std::string given;
  std::optional<std::string> inside;  // expected result below the folder; nullopt: refused
};

class Confined : public TempFolder, public ::testing::WithParamInterface<ConfineCase> {
 protected:
  // fotos/ is the folder; outside/ is its sibling.
  void SetUp() override {
    TempFolder::SetUp();
    write("fotos/inside/photo.jpg", "x");
    write("outside/secret.txt", "x");
    // out is an absolute link from inside fotos to its sibling outside.
    fs::create_symlink(root_ / "outside", path("fotos/out"));
    // A relative link that climbs two levels from fotos/inside to the secret file outside.
    fs::create_symlink("../../outside/secret.txt", path("fotos/inside/secret.jpg"));
    fs::create_symlink("inside", path("fotos/in"));
    fs::create_symlink(root_ / "fotos" / "inside", path("fotos/in_absolute"));
    fs::create_symlink(root_ / "nowhere", path("fotos/dangling"));
    // fotos_link is a link to the folder itself; results through it keep the link's own name.
    fs::create_symlink(root_ / "fotos", path("fotos_link"));
  }
  // nullopt means refused and an empty name means the folder itself with no trailing slash.
  // Anything else is the folder, a slash and the cleaned name. Links inside the name stay
  // unresolved, so "in/photo.jpg" is returned unchanged.
  std::optional<std::string> expected(const std::string& folder) const {
    const auto& inside = GetParam().inside;
    if (!inside) return std::nullopt;
    return inside->empty() ? folder : folder + "/" + *inside;
  }
};

TEST_P(Confined, StaysInsideTheFolder) {
  const ConfineCase& c = GetParam();
  const std::string folder = path("fotos");
  EXPECT_EQ(confined_path(folder, c.given), expected(folder));
  // The folder may be written loosely, or reached through a link of its own.
  EXPECT_EQ(confined_path(folder + "//./", c.given), expected(folder));
  EXPECT_EQ(confined_path(path("fotos_link"), c.given), expected(path("fotos_link")));
}

// A ".." is applied to the text before any link is followed, so "out/../inside/photo.jpg" never
// visits out. Names that do not exist yet are allowed unless an existing link on the way leads
// outside. Dangling links are refused, as are absolute paths, drive letters, backslashes and NUL
// bytes.
INSTANTIATE_TEST_SUITE_P(
    table, Confined,
    ::testing::Values(
        ConfineCase{"plain", "inside/photo.jpg", "inside/photo.jpg"},
        ConfineCase{"not_there_yet", "new.jpg", "new.jpg"},
        ConfineCase{"not_there_deeper", "a/b/new.jpg", "a/b/new.jpg"},
        ConfineCase{"cleaned", "inside//./photo.jpg", "inside/photo.jpg"},
        ConfineCase{"dotdot_stays_inside", "inside/../x.jpg", "x.jpg"},
        ConfineCase{"dotdot_of_missing", "a/b/../../x", "x"},
        ConfineCase{"under_a_file", "inside/photo.jpg/x", "inside/photo.jpg/x"},
        ConfineCase{"empty_is_the_folder", "", ""}, ConfineCase{"dot_is_the_folder", ".", ""},
        ConfineCase{"link_inside_to_inside", "in/photo.jpg", "in/photo.jpg"},
        ConfineCase{"absolute_link_to_inside", "in_absolute/photo.jpg", "in_absolute/photo.jpg"},
        ConfineCase{"through_outside_and_back_lexically", "out/../inside/photo.jpg",
                    "inside/photo.jpg"},
        ConfineCase{"parent", "../x", std::nullopt}, ConfineCase{"only_parent", "..", std::nullopt},
        ConfineCase{"climbs_after_descending", "a/../../x", std::nullopt},
        ConfineCase{"sibling_by_name", "../outside/secret.txt", std::nullopt},
        ConfineCase{"absolute", "/etc/passwd", std::nullopt},
        ConfineCase{"drive", "C:\\x", std::nullopt},
        ConfineCase{"drive_relative", "c:x", std::nullopt},
        ConfineCase{"backslash", "a\\b", std::nullopt},
        ConfineCase{"nul", std::string("a\0b", 3), std::nullopt},
        ConfineCase{"link_to_outside", "out", std::nullopt},
        ConfineCase{"file_through_link_to_outside", "out/secret.txt", std::nullopt},
        ConfineCase{"new_file_through_link_to_outside", "out/new.jpg", std::nullopt},
        ConfineCase{"relative_link_to_outside_file", "inside/secret.jpg", std::nullopt},
        ConfineCase{"dangling_link", "dangling", std::nullopt},
        ConfineCase{"below_dangling_link", "dangling/x.jpg", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing folder is joined by text alone: a plain name is accepted, and a climb above the folder
// is still refused.
TEST_F(TempFolder, ConfinedPathOfAMissingFolder) {
  EXPECT_EQ(confined_path(path("none"), "a.jpg"), path("none") + "/a.jpg");
  EXPECT_EQ(confined_path(path("none"), "../a.jpg"), std::nullopt);
}

}  // namespace
}  // namespace velt::net
