/*
 * Tests how Registry reads and edits registry text in .reg form. Parse and load find string values
 * by key and name, and set rewrites one value in a file on disk. The parse rules come from a
 * parameterized table. The RegistryFile fixture gives each test a fresh temporary folder whose
 * registry.reg does not exist yet. Those tests check that set keeps every other line, line end and
 * BOM, writes through symbolic links, refuses bad texts and link loops, and loses no value to
 * concurrent threads or a forked process.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace velt::platform {
namespace {

namespace fs = std::filesystem;

// The key as spelled in kSection; rows that query it in another case or with HKLM expect it to
// match all the same.
constexpr const char* kServerKey = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";

// One row of the parse table; expected is nullopt when no string value should be found for that
// key and name.
struct ParseCase {
  const char* title;
  std::string text;
  std::string key;
  std::string name;
  std::optional<std::string> expected;
};

class RegistryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RegistryParse, FindsTheStringValue) {
  const ParseCase& c = GetParam();
  // The title is streamed so a failing row names itself.
  EXPECT_EQ(Registry::parse(c.text).get(c.key, c.name), c.expected) << c.title;
}

// Every .reg text starts with this header and a blank line; kSection adds the section of
// kServerKey, so most rows append only value lines.
const std::string kHead = "Windows Registry Editor Version 5.00\n\n";
const std::string kSection = kHead + "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n";

INSTANTIATE_TEST_SUITE_P(
    table, RegistryParse,
    ::testing::Values(
        ParseCase{"plain value", kSection + "\"ApiPort\"=\"8080\"\n", kServerKey, "ApiPort",
                  "8080"},
        ParseCase{"empty text is present, not missing", kSection + "\"ApiPort\"=\"\"\n", kServerKey,
                  "ApiPort", ""},
        ParseCase{"escaped backslash and quote",
                  kSection + R"("RootFolder"="C:\\VELT\\a \"b\" \x")" + "\n", kServerKey,
                  "RootFolder", R"(C:\VELT\a "b" \x)"},
        ParseCase{"text holding = ] and ;", kSection + "\"Q\"=\"a=b]; c\"\n", kServerKey, "Q",
                  "a=b]; c"},
        ParseCase{"key and name without regard to case", kSection + "\"ApiPort\"=\"1\"\n",
                  "hkey_local_machine\\SOFTWARE\\velt\\server", "APIPORT", "1"},
        ParseCase{"abbreviated root in the query", kSection + "\"ApiPort\"=\"1\"\n",
                  "HKLM\\Software\\VELT\\Server", "ApiPort", "1"},
        ParseCase{"abbreviated root in the file",
                  kHead + "[HKLM\\Software\\VELT\\Server]\n\"ApiPort\"=\"1\"\n", kServerKey,
                  "ApiPort", "1"},
        ParseCase{"default value by empty name", kSection + "@=\"dflt\"\n", kServerKey, "", "dflt"},
        ParseCase{"default value by @", kSection + "@=\"dflt\"\n", kServerKey, "@", "dflt"},
        ParseCase{"commented-out value", kSection + ";\"ApiPort\"=\"1\"\n", kServerKey, "ApiPort",
                  std::nullopt},
        ParseCase{"other value type", kSection + "\"ApiPort\"=dword:00001f90\n", kServerKey,
                  "ApiPort", std::nullopt},
        ParseCase{"later value of another type replaces a string",
                  kSection + "\"A\"=\"1\"\n\"A\"=hex:01,02\n", kServerKey, "A", std::nullopt},
        ParseCase{"later string wins", kSection + "\"A\"=\"1\"\n\"A\"=\"2\"\n", kServerKey, "A",
                  "2"},
        ParseCase{"unterminated quote is not a value", kSection + "\"A\"=\"1\n", kServerKey, "A",
                  std::nullopt},
        ParseCase{"value of another key", kSection + "\"A\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Other]\n",
                  "HKEY_LOCAL_MACHINE\\Other", "A", std::nullopt},
        ParseCase{"no key of that name", kSection + "\"A\"=\"1\"\n",
                  "HKEY_LOCAL_MACHINE\\Software\\VELT", "A", std::nullopt},
        ParseCase{"values after a deleted key belong to no key",
                  kSection + "\"A\"=\"1\"\n[-HKEY_LOCAL_MACHINE\\Gone]\n\"A\"=\"2\"\n", kServerKey,
                  "A", "1"},
        ParseCase{"CRLF line ends and a UTF-8 BOM",
                  "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n\"ApiPort\"=\"8080\"\r\n",
                  kServerKey, "ApiPort", "8080"},
        ParseCase{"blanks around the parts", kSection + "  \"A\" = \"x y\"  \n", kServerKey, "A",
                  "x y"},
        ParseCase{"UTF-8 text unchanged", kSection + "\"A\"=\"Número ñ\"\n", kServerKey, "A",
                  "Número ñ"}));

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velt-registry-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why a writable buffer is passed; each test
    // gets its own folder, and registry.reg is left uncreated.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "registry.reg").string();
  }
  // remove_all also takes away any links and extra files a test made in the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps CRLF and BOM bytes exactly as given, both when writing and when reading
  // back.
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The ASSERT returns only from this helper, so a test keeps running after a failed set, with the
  // error shown.
  void set(std::string_view key, std::string_view name, std::string_view value) const {
    std::string error;
    ASSERT_TRUE(Registry::set(path_, key, name, value, error)) << error;
  }

  fs::path dir_;
  std::string path_;
};

// A file that does not exist loads as a registry with no values, not as an error.
TEST_F(RegistryFile, MissingFileIsAnEmptyRegistry) {
  EXPECT_EQ(Registry::load(path_).get(kServerKey, "ApiPort"), std::nullopt);
}

TEST_F(RegistryFile, LoadReadsTheFile) {
  write(kSection + "\"ApiPort\"=\"9000\"\n");
  EXPECT_EQ(Registry::load(path_).get(kServerKey, "ApiPort"), "9000");
}

// The variable is saved and put back so later tests in the process see it as before; unset, the
// fixed default path is used.
TEST_F(RegistryFile, DefaultPathComesFromTheEnvironment) {
  const char* saved = std::getenv("VELT_REGISTRY");
  const std::string restore = saved ? saved : "";
  ::setenv("VELT_REGISTRY", path_.c_str(), 1);
  EXPECT_EQ(Registry::default_path(), path_);
  ::unsetenv("VELT_REGISTRY");
  EXPECT_EQ(Registry::default_path(), "/etc/velt/registry.reg");
  if (saved) ::setenv("VELT_REGISTRY", restore.c_str(), 1);
}

// The key and the name match without regard to case. The existing line is rewritten in place with
// the name spelled as in the call, and quotes and backslashes are escaped. The same name under
// another key, the comment line and the dword line stay as they were.
TEST_F(RegistryFile, SetReplacesTheValueAndKeepsEveryOtherLine) {
  write(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "; settings of the server\n"
      "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n"
      "\"ApiPort\"=\"8080\"\n"
      "\"Flags\"=dword:00000001\n"
      "\"tipocliente\"=\"normal\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
      "\"TIPOCLIENTE\"=\"untouched\"\n");
  set("hklm\\software\\velt\\server", "TIPOCLIENTE", "mayoreo \"A\" C:\\x");
  EXPECT_EQ(read(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "; settings of the server\n"
            "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n"
            "\"ApiPort\"=\"8080\"\n"
            "\"Flags\"=dword:00000001\n"
            "\"TIPOCLIENTE\"=\"mayoreo \\\"A\\\" C:\\\\x\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
            "\"TIPOCLIENTE\"=\"untouched\"\n");
  EXPECT_EQ(Registry::load(path_).get(kServerKey, "tipocliente"), "mayoreo \"A\" C:\\x");
}

// New values go after the last value line of their key, in the order set, and before the blank
// line that leads to the next section.
TEST_F(RegistryFile, SetAddsANewValueAtTheEndOfItsKey) {
  write(kSection + "\"ApiPort\"=\"8080\"\n\n[HKEY_LOCAL_MACHINE\\Other]\n");
  set(kServerKey, "RootFolder", "/var/lib/velt");
  set(kServerKey, "@", "dflt");
  EXPECT_EQ(read(), kSection +
                        "\"ApiPort\"=\"8080\"\n\"RootFolder\"=\"/var/lib/velt\"\n@=\"dflt\"\n"
                        "\n[HKEY_LOCAL_MACHINE\\Other]\n");
}

// With no file, set writes the header and a blank line. It writes the key's root in full as
// HKEY_LOCAL_MACHINE, though the call gave HKLM.
TEST_F(RegistryFile, SetCreatesTheFileAndTheKey) {
  set("HKLM\\Software\\VELT\\RIVODUDIDAR2", "TIPOCLIENTE", "normal");
  EXPECT_EQ(read(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2]\n\"TIPOCLIENTE\"=\"normal\"\n");
}

// The file's last line has no line end. After set, the replaced line gains CRLF and the new key
// follows a blank line, all with CRLF and the BOM kept.
TEST_F(RegistryFile, SetKeepsCrlfAndBom) {
  write(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n\"ApiPort\"=\"8080\"");
  set(kServerKey, "ApiPort", "9090");
  set("HKLM\\New", "A", "b");
  EXPECT_EQ(read(),
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n\"ApiPort\"=\"9090\"\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\New]\r\n\"A\"=\"b\"\r\n");
}

// Three refusals in turn: a line break in the value, a carriage return in the name, and an empty
// key. The file is unchanged byte for byte after all of them.
TEST_F(RegistryFile, SetRefusesTextsThatWouldBreakTheFile) {
  write(kSection + "\"ApiPort\"=\"8080\"\n");
  std::string error;
  EXPECT_FALSE(Registry::set(path_, kServerKey, "A", "two\nlines", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Registry::set(path_, kServerKey, "A\r", "x", error));
  EXPECT_FALSE(Registry::set(path_, "", "A", "x", error));
  EXPECT_EQ(read(), kSection + "\"ApiPort\"=\"8080\"\n");
}

// set does not create missing folders; it fails and reports why.
TEST_F(RegistryFile, SetFailsWhenTheFolderIsMissing) {
  std::string error;
  EXPECT_FALSE(Registry::set((dir_ / "no" / "r.reg").string(), kServerKey, "A", "x", error));
  EXPECT_FALSE(error.empty());
}

// A settings file kept elsewhere and linked to: a write goes where the link
// leads and the link stays, whether it is absolute, relative to its own
// folder, one of a chain, or names a file not made yet.
TEST_F(RegistryFile, SetWritesThroughASymbolicLinkToItsTarget) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link → what it names
    std::string target;                                      // the file written
  };
  fs::create_directory(dir_ / "etc");
  const std::string conf = (dir_ / "etc" / "velt.reg").string();
  // The relative links name etc/velt.reg, which resolves from the link's own folder dir_, not from
  // the working directory.
  const std::vector<Case> cases = {
      {"an absolute link", {{path_, conf}}, conf},
      {"a link relative to its folder", {{path_, "etc/velt.reg"}}, conf},
      {"a chain of links",
       {{path_, (dir_ / "middle.reg").string()}, {(dir_ / "middle.reg").string(), "etc/velt.reg"}},
       conf},
      {"a link to a file not made yet",
       {{path_, "etc/new.reg"}},
       (dir_ / "etc" / "new.reg").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case clears the previous case's links and remakes conf with only the old value, so no
    // case sees another's write.
    for (const auto& [link, target] : c.links) fs::remove(link);
    fs::remove(conf);
    std::ofstream(conf, std::ios::binary) << kSection << "\"TIPOCLIENTE\"=\"normal\"\n";
    for (const auto& [link, target] : c.links) fs::create_symlink(target, link);

    set(kServerKey, "TIPOCLIENTE", "mayoreo");
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
    }
    // The new value must be readable both at the file the links lead to and through the link
    // itself.
    EXPECT_EQ(Registry::load(c.target).get(kServerKey, "TIPOCLIENTE"), "mayoreo");
    EXPECT_EQ(Registry::load(path_).get(kServerKey, "TIPOCLIENTE"), "mayoreo");
    for (const auto& [link, target] : c.links) fs::remove(link);
  }
}

// Two links naming each other: set must fail with the loop error and leave path_ a link rather
// than replace it with a plain file.
TEST_F(RegistryFile, SetRefusesALoopOfLinks) {
  fs::create_symlink(dir_ / "b.reg", path_);
  fs::create_symlink(path_, dir_ / "b.reg");
  std::string error;
  EXPECT_FALSE(Registry::set(path_, kServerKey, "A", "x", error));
  EXPECT_NE(error.find("too many symbolic links"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_symlink(path_));
}

// Writes alternate between the two keys, even i to Even and odd i to Odd, so each writer puts 10
// names in each key.
constexpr int kWritesPerWriter = 20;

// Each writer puts its own names into two keys, so that a writer that read the file before
// another one renamed its copy over it would drop the other's values.
bool write_values(const std::string& path, const std::string& writer) {
  for (int i = 0; i < kWritesPerWriter; ++i) {
    std::string error;
    const std::string key = i % 2 ? "HKLM\\Software\\Odd" : "HKLM\\Software\\Even";
    const std::string name = writer + "-" + std::to_string(i);
    // The first failed set ends the writer and reports false; later names are not written.
    if (!Registry::set(path, key, name, name, error)) return false;
  }
  return true;
}

// The file is read once, after every writer has ended; each writer's 20 names must be there, each
// holding its own name as value.
void expect_all_values(const std::string& path, const std::vector<std::string>& writers) {
  const Registry registry = Registry::load(path);
  for (const std::string& writer : writers) {
    for (int i = 0; i < kWritesPerWriter; ++i) {
      const std::string key = i % 2 ? "HKLM\\Software\\Odd" : "HKLM\\Software\\Even";
      const std::string name = writer + "-" + std::to_string(i);
      EXPECT_EQ(registry.get(key, name), name);
    }
  }
}

TEST_F(RegistryFile, ConcurrentThreadsLoseNoValue) {
  const std::vector<std::string> writers = {"t0", "t1", "t2", "t3"};
  std::vector<std::thread> threads;
  // char rather than bool, because std::vector<bool> packs bits and threads writing neighbouring
  // entries would share storage.
  std::vector<char> ok(writers.size(), 0);
  for (size_t i = 0; i < writers.size(); ++i) {
    // i is captured by value; path_, writers and ok are captured by reference and outlive the
    // threads, which are all joined below.
    threads.emplace_back([&, i] { ok[i] = write_values(path_, writers[i]); });
  }
  for (auto& t : threads) t.join();
  for (char o : ok) EXPECT_TRUE(o);
  expect_all_values(path_, writers);
}

TEST_F(RegistryFile, ConcurrentProcessesLoseNoValue) {
  // The child writes to the same file from a separate process, so values survive only if set's
  // exclusion holds between processes and not just between threads.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors, exit handlers or the test framework's
  // teardown; the status is 0 only if every write succeeded.
  if (child == 0) ::_exit(write_values(path_, "child") ? 0 : 1);
  const bool parent_ok = write_values(path_, "parent");
  EXPECT_EQ(velt::testing::wait_for_child(child, std::chrono::seconds(20)), 0)
      << "the child's writes failed or did not end";
  EXPECT_TRUE(parent_ok);
  expect_all_values(path_, {"parent", "child"});
}

}  // namespace
}  // namespace velt::platform
