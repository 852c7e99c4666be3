// The extension table in the format of /etc/mime.types.
#include "pkg/mime/media_types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velt::mime {
namespace {

// Tries each form a line can take: a comment line, tab and space separators, a trailing comment, a
// blank-only line, a type with no extensions, a duplicate extension, a CRLF ending, and a last
// line with no newline.
const char* const kTable =
    "# type  extensions\n"
    "image/jpeg\t\t\t\tjpeg jpg jpe\n"
    "text/plain  txt TEXT   # conf is not listed: the rest of the line is a comment\n"
    "  \t \n"
    "application/x-only-type\n"
    "text/x-old  dup\n"
    "text/x-new  dup\r\n"
    "image/png png";  // no final newline

struct Case {
  const char* path;
  const char* type;
};

class MediaTypesTable : public ::testing::TestWithParam<Case> {};

TEST_P(MediaTypesTable, FindsTheTypeOfTheLastElement) {
  // Parsed once and shared by every parameter case.
  static const MediaTypes table(kTable);
  EXPECT_EQ(table.for_path(GetParam().path), GetParam().type) << GetParam().path;
}

// Only the text after the last dot of the last path element is looked up, ignoring case. So
// "archive.png.txt" gives text/plain, "dir.jpg/photo" gives nothing, and ".jpg" counts as
// extension jpg. "#" starts a comment, so it is no extension, and a type name is never one either.
INSTANTIATE_TEST_SUITE_P(
    Paths, MediaTypesTable,
    ::testing::Values(Case{"photo.jpg", "image/jpeg"}, Case{"/a/b/PHOTO.JPG", "image/jpeg"},
                      Case{"x.Jpe", "image/jpeg"}, Case{"notes.text", "text/plain"},
                      Case{"notes.tXt", "text/plain"}, Case{"a.png", "image/png"},
                      Case{"archive.png.txt", "text/plain"}, Case{".jpg", "image/jpeg"},
                      Case{"x.dup", "text/x-new"},  // the later line wins
                      Case{"x.conf", ""}, Case{"x.#", ""}, Case{"photo", ""}, Case{"photo.", ""},
                      Case{"dir.jpg/photo", ""}, Case{"x.only-type", ""}, Case{"x.x-only-type", ""},
                      Case{"", ""}));

TEST(MediaTypes, ExtensionWithOrWithoutDot) {
  const MediaTypes table(kTable);
  // A leading dot is optional and case is ignored; an empty string or a bare dot finds nothing.
  EXPECT_EQ(table.for_extension(".JPG"), "image/jpeg");
  EXPECT_EQ(table.for_extension("jpg"), "image/jpeg");
  EXPECT_EQ(table.for_extension(""), "");
  EXPECT_EQ(table.for_extension("."), "");
}

TEST(MediaTypes, FromFileReadsTheTableAndReportsAMissingFile) {
  namespace fs = std::filesystem;
  const fs::path path =
      fs::temp_directory_path() / ("velt-mime-" + std::to_string(std::random_device{}()));
  std::ofstream(path) << kTable;
  const auto table = MediaTypes::from_file(path.string());
  fs::remove(path);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->for_path("a.PNG"), "image/png");
  // The same path, once removed, yields an empty result rather than an empty table.
  EXPECT_FALSE(MediaTypes::from_file(path.string()));
}

TEST(MediaTypes, DefaultIsTheSystemTable) {
  // Reads the table installed on the machine, so this relies on it listing jpg.
  EXPECT_EQ(type_for_path("fotos/A1.JPG"), "image/jpeg");
  EXPECT_EQ(type_for_path("fotos/A1.velt-unknown"), "");
}

}  // namespace
}  // namespace velt::mime
