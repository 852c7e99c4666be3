// The settings file as regedit exports it (UTF-16LE with a byte-order mark)
// or as it is written by hand (UTF-8), and the refusal of a file that exists
// but cannot be read or decoded: the server must not start on defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "platform/registry.h"
#include "support/temp_log.h"

namespace velt {
namespace {

namespace fs = std::filesystem;

// Key under which every test looks up the server's settings.
constexpr const char* kServerKey = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";

// UTF-8 text as regedit's "Unicode" export: UTF-16LE units after FF FE.
std::string utf16_le(std::u16string_view text) {
  // The output starts with the FF FE mark, and each 16-bit unit follows low byte first; u'ñ'
  // (0x00F1) becomes F1 00. The emoji lies outside the basic plane, so it arrives as two surrogate
  // units and is written as four bytes.
  std::string out = "\xFF\xFE";
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// RootFolder holds a non-ASCII letter and a character that needs a surrogate pair, so decoding is
// exercised beyond ASCII. The doubled backslashes in the file read back as single ones.
const std::u16string kExport =
    u"Windows Registry Editor Version 5.00\r\n\r\n"
    u"[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
    u"\"ApiPort\"=\"8080\"\r\n"
    u"\"RootFolder\"=\"C:\\\\VELT\\\\Compañía \U0001F600\"\r\n";

class SettingsFile : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX, giving each test a folder of its own. registry.reg is not created
  // here, so a test that writes nothing sees a missing file.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velt-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "registry.reg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes as given, with no line-ending translation, so the mark and the
  // UTF-16 cases reach the reader unchanged.
  void Write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SettingsFile, ReadsEveryEncodingRegeditWrites) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
      "\"ApiPort\"=\"8080\"\r\n"
      "\"RootFolder\"=\"C:\\\\VELT\\\\Compañía \xF0\x9F\x98\x80\"\r\n";
  // The same settings in three encodings must give identical values. The expected RootFolder is
  // UTF-8, so UTF-16 input comes out converted to UTF-8.
  for (const Case& c :
       {Case{"UTF-16LE with its mark", utf16_le(kExport)},
        Case{"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8}, Case{"UTF-8 without one", utf8}}) {
    Write(c.bytes);
    platform::Registry registry;
    std::string error;
    ASSERT_TRUE(platform::Registry::read(path_, registry, error)) << c.what << ": " << error;
    EXPECT_EQ(registry.get(kServerKey, "ApiPort"), "8080") << c.what;
    EXPECT_EQ(registry.get(kServerKey, "RootFolder"), "C:\\VELT\\Compañía \xF0\x9F\x98\x80")
        << c.what;
  }
}

TEST_F(SettingsFile, AFileThatCannotBeDecodedIsAnErrorNotAnEmptyRegistry) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const std::string head = "Windows Registry Editor Version 5.00\r\n";
  // Each bad file must fail with its reason and the file's path in the error. Offsets count from
  // zero and include the mark: the Latin-1 ñ follows a 38-byte header and 19 bytes of its line, so
  // it is byte 57, and the lone surrogate follows the 2-byte mark and 4 bytes of text, so it is
  // byte 6.
  const std::vector<Case> cases = {
      {"Latin-1 text", head + "\"RootFolder\"=\"Compa\xF1ia\"\r\n", "not UTF-8 text (byte 57)"},
      {"an overlong UTF-8 form", head + "\xC0\xAF", "not UTF-8 text"},
      {"UTF-16 without its mark", std::string("W\0i\0n\0", 6), "NUL byte at byte 1"},
      {"UTF-16 with an odd length", utf16_le(u"Windows") + "x", "odd number of bytes"},
      {"UTF-16 with a lone surrogate",
       utf16_le(u"ab") + std::string("\x00\xD8", 2) + std::string("c\0", 2),
       "unpaired surrogate at byte 6"},
      {"UTF-16 big-endian", "\xFE\xFF" + std::string("\0W", 2), "big-endian"},
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    platform::Registry registry;
    std::string error;
    EXPECT_FALSE(platform::Registry::read(path_, registry, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(path_), std::string::npos) << c.what << ": " << error;
  }
}

// A line that cannot be read would otherwise be dropped, and its setting
// take its default without a word ("ApiPort"="18600 with its closing quote
// lost: a port of the system's choice).
TEST_F(SettingsFile, ALineThatCannotBeReadIsAnErrorWithItsNumber) {
  const std::string head =
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n";
  struct Case {
    const char* what;
    std::string line;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a text without its closing quote", R"("ApiPort"="18600)", "without its closing quote"},
      {"a name without its closing quote", R"("ApiPort=18600)", "name without its closing quote"},
      {"a name without =", R"("ApiPort" "18600")", "without \"=\""},
      {"something after the text", R"("ApiPort"="18600" x)", "after the closing quote"},
      {"a value of no type", R"("ApiPort"=18600)", "nor of a type regedit writes"},
      {"a dword of too many digits", R"("A"=dword:123456789)", "1 to 8 hexadecimal digits"},
      {"hex bytes that are not", R"("A"=hex:01,zz)", "bytes cannot be read"},
      {"a key without its ]", R"([HKEY_LOCAL_MACHINE\Software)", "without its closing ]"},
      {"a name written without quotes", "ApiPort=8080", "neither a key, a value nor a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(head + "\"RootFolder\"=\"/srv\"\r\n" + c.line + "\r\n\"V1FolderCia\"=\"x\"\r\n");
    platform::Registry registry;
    std::string error;
    EXPECT_FALSE(platform::Registry::read(path_, registry, error));
    EXPECT_NE(error.find(path_ + ": line 5: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The same in the UTF-16 regedit writes.
  Write(utf16_le(u"Windows Registry Editor Version 5.00\r\n\"ApiPort\"=\"1"));
  platform::Registry registry;
  std::string error;
  EXPECT_FALSE(platform::Registry::read(path_, registry, error));
  EXPECT_NE(error.find(": line 2: a text without its closing quote"), std::string::npos) << error;
}

TEST_F(SettingsFile, EveryLineRegeditWritesIsRead) {
  // Comments, the default value @, dword, hex, hex(2) with a backslash continuation, hex(b), a
  // value deletion, a key removal and a REGEDIT4 line must all be accepted. get then returns no
  // text for the dword Count.
  Write(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment \"unterminated\r\n"
      "  ;an indented one\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
      "\"ApiPort\"=\"8080\"\r\n"
      "@=\"default\"\r\n"
      "\"Count\"=dword:0000001f\r\n"
      "\"Bytes\"=hex:01,ab,FF\r\n"
      "\"Empty\"=hex:\r\n"
      "\"Path\"=hex(2):25,00,53,00,\\\r\n"
      "  79,00,00,00\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
      "REGEDIT4\r\n");
  platform::Registry registry;
  std::string error;
  ASSERT_TRUE(platform::Registry::read(path_, registry, error)) << error;
  EXPECT_EQ(registry.get(kServerKey, "ApiPort"), "8080");
  EXPECT_EQ(registry.get(kServerKey, "@"), "default");
  EXPECT_EQ(registry.get(kServerKey, "Count"), std::nullopt);
}

// A missing file reads as an empty registry and succeeds. A directory at the path exists but
// cannot be read, so read fails and names the path.
TEST_F(SettingsFile, MissingIsEveryKeyMissingButUnreadableIsAnError) {
  platform::Registry registry;
  std::string error;
  EXPECT_TRUE(platform::Registry::read(path_, registry, error)) << error;
  EXPECT_EQ(registry.get(kServerKey, "ApiPort"), std::nullopt);

  fs::create_directory(path_);  // exists, cannot be read as a file
  EXPECT_FALSE(platform::Registry::read(path_, registry, error));
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  // The lenient reader used at run time still sees an empty registry.
  EXPECT_EQ(platform::Registry::load(path_).get(kServerKey, "ApiPort"), std::nullopt);
}

// set keeps the UTF-16 encoding and mark the file had. It changes an existing value in place, and
// it appends a new key given as HKLM, written out in full form after a blank line.
TEST_F(SettingsFile, AWriteKeepsTheFilesUtf16Encoding) {
  Write(utf16_le(kExport));
  std::string error;
  ASSERT_TRUE(platform::Registry::set(path_, kServerKey, "ApiPort", "9090", error)) << error;
  ASSERT_TRUE(platform::Registry::set(path_, "HKLM\\Software\\VELT\\RIVODUDIDAR2", "TIPOCLIENTE",
                                      "mayoreo ñ", error))
      << error;
  EXPECT_EQ(Read(), utf16_le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                             u"[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
                             u"\"ApiPort\"=\"9090\"\r\n"
                             u"\"RootFolder\"=\"C:\\\\VELT\\\\Compañía \U0001F600\"\r\n"
                             u"\r\n"
                             u"[HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2]\r\n"
                             u"\"TIPOCLIENTE\"=\"mayoreo ñ\"\r\n"));
}

// set refuses a file it cannot decode and leaves every byte as it was.
TEST_F(SettingsFile, AWriteLeavesAFileItCannotDecodeAlone) {
  const std::string latin1 = "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n\"A\"=\"\xF1\"\n";
  Write(latin1);
  std::string error;
  EXPECT_FALSE(platform::Registry::set(path_, kServerKey, "B", "x", error));
  EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
  EXPECT_EQ(Read(), latin1);
}

// Points VELT_REGISTRY at the test's file and restores the previous value afterwards. It then
// resets the global settings so that later tests do not see these.
class SettingsStart : public SettingsFile {
 protected:
  void SetUp() override {
    SettingsFile::SetUp();
    // getenv's text is copied into saved_ because a later setenv may overwrite what the returned
    // pointer refers to.
    const char* saved = std::getenv("VELT_REGISTRY");
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("VELT_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("VELT_REGISTRY", saved_->c_str(), 1);
    } else {
      ::unsetenv("VELT_REGISTRY");
    }
    settings::set(settings::Settings());
    SettingsFile::TearDown();
  }
  std::optional<std::string> saved_;
};

TEST_F(SettingsStart, AnUndecodableFileStopsTheStartWithOneLogLine) {
  testing::TempLog log;
  // Counting from zero, the quoted name, =, the opening quote and 80 take bytes 0 to 12, so the
  // bad byte is byte 13.
  Write("\"ApiPort\"=\"80\xFF\"\n");
  EXPECT_FALSE(settings::GetVarFromRegistry());
  const std::string text = log.text();
  // Exactly one newline in the log: the stopped start writes a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("Error al leer la configuracion del registro, el servidor no inicia: " +
                      path_ + ": not UTF-8 text (byte 13)"),
            std::string::npos)
      << text;
}

// With no file, ApiPort stays empty and MaxSessionsPerUser takes its default of 20.
TEST_F(SettingsStart, AMissingFileStartsOnDefaults) {
  testing::TempLog log;
  EXPECT_TRUE(settings::GetVarFromRegistry());
  EXPECT_EQ(settings::get().ApiPort, "");
  EXPECT_EQ(settings::get().MaxSessionsPerUser, 20);
  EXPECT_NE(log.text().find("VELTROOT CARGADA DEFAULT"), std::string::npos);
}

// A number above zero is taken and logged as loaded. Zero, a negative, trailing letters, a lone
// letter or an empty text keep the default and log it; MaxBodyBytesTotal "-1" leaves 67108864,
// which is 64 × 1024 × 1024.
TEST(SettingsLimits, EachLimitIsReadWithItsLogLine) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;  // empty: none
  };
  const std::vector<Case> cases = {
      {"MaxSessionsPerUser", "3", "MAXSESSIONSPERUSER CARGADO DESDE REGISTRO"},
      {"MaxSessions", "0", "MAXSESSIONS INVALIDO EN REGISTRO, DEFAULT 10000"},
      {"LogMaxBytes", "1048576", "LOGMAXBYTES CARGADO DESDE REGISTRO"},
      {"MaxBodyBytesTotal", "-1", "MAXBODYBYTESTOTAL INVALIDO EN REGISTRO, DEFAULT 67108864"},
      {"MaxConnectionsPerClient", "12x",
       "MAXCONNECTIONSPERCLIENT INVALIDO EN REGISTRO, DEFAULT 256"},
      {"MaxBodyBytesPerClient", "1048576", "MAXBODYBYTESPERCLIENT CARGADO DESDE REGISTRO"},
      {"LoginWorkerThreads", "0", "LOGINWORKERTHREADS INVALIDO EN REGISTRO, DEFAULT 4"},
      {"MaxQueuedRequestsPerClient", "16", "MAXQUEUEDREQUESTSPERCLIENT CARGADO DESDE REGISTRO"},
      {"MaxOutsideRequestsPerSession", "x",
       "MAXOUTSIDEREQUESTSPERSESSION INVALIDO EN REGISTRO, DEFAULT 2"},
      {"LoginMaxFailures", "5", "LOGINMAXFAILURES CARGADO DESDE REGISTRO"},
      {"LoginWindowSeconds", "", "LOGINWINDOWSECONDS INVALIDO EN REGISTRO, DEFAULT 300"},
      {"NadroMaxAnswerBytes", "65536", "NADROMAXANSWERBYTES CARGADO DESDE REGISTRO"},
      {"VeltNubeMaxAnswerBytes", "0",
       "VELTNUBEMAXANSWERBYTES INVALIDO EN REGISTRO, DEFAULT 4194304"},
  };
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n";
  for (const Case& c : cases) text += "\"" + std::string(c.name) + "\"=\"" + c.value + "\"\n";
  testing::TempLog log;
  // parse builds the registry from text without any file. .value() assumes that load succeeds
  // despite the invalid entries, since each of them only falls back to its default.
  const settings::Settings s = settings::load(platform::Registry::parse(text)).value();
  EXPECT_EQ(s.MaxSessionsPerUser, 3);
  EXPECT_EQ(s.MaxSessions, 10000);
  EXPECT_EQ(s.LogMaxBytes, 1048576);
  EXPECT_EQ(s.MaxBodyBytesTotal, 64 * 1024 * 1024);
  EXPECT_EQ(s.MaxConnectionsPerClient, 256);
  EXPECT_EQ(s.MaxBodyBytesPerClient, 1048576);
  EXPECT_EQ(s.LoginWorkerThreads, 4);
  EXPECT_EQ(s.MaxQueuedRequestsPerClient, 16);
  EXPECT_EQ(s.MaxOutsideRequestsPerSession, 2);
  EXPECT_EQ(s.LoginMaxFailures, 5);
  EXPECT_EQ(s.LoginWindowSeconds, 300);
  EXPECT_EQ(s.NadroMaxAnswerBytes, 65536);
  EXPECT_EQ(s.VeltNubeMaxAnswerBytes, 4 * 1024 * 1024);
  const std::string logged = log.text();
  for (const Case& c : cases) EXPECT_NE(logged.find(c.line), std::string::npos) << c.name;
}

}  // namespace
}  // namespace velt
