// The Windows platform layer against the real system (Wine or Windows): the settings registry
// in its 32-bit view, components through COM with the scripted component that regsvr32
// registered (every answer kind, exceptions, failures, calls from threads that never entered
// COM themselves), the system's message texts with their English fallback, appending files,
// reading files, resolving paths, the executable's path and the process's figures. Prints one PASS
// or FAIL line per check; exits 1 on any failure.
//
// Dates come back on the machine's wall clock: their digits are checked everywhere, their
// offset where the machine's time zone is America/Mexico_City (UTC-6 all year; a runner sets
// TZ for Wine).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/component_loader.h"
#include "platform/file_info.h"
#include "platform/media_types.h"
#include "platform/process.h"
#include "platform/process_figures.h"
#include "platform/registry.h"
#include "platform/win_text.h"

namespace {

namespace fs = std::filesystem;
using namespace velt::platform;

// Counted by check and turned into main's exit code.
int failures = 0;

// Flushing after each line keeps earlier results visible even if a later check crashes the
// process. The detail is printed only for failures.
void check(bool ok, const std::string& what, const std::string& detail = "") {
  std::printf("%s platform: %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(),
              ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

void check_equal(const std::string& got, const std::string& want, const std::string& what) {
  check(got == want, what, "got [" + got + "], want [" + want + "]");
}

// Eight uppercase hex digits, the same form as the "Unknown error 0x..." fallback text, so
// expected messages can be built from it.
std::string hex(velt_hresult hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Brackets tell an empty text "[]" apart from an absent value.
std::string show(const std::optional<std::string>& v) {
  return v ? "[" + *v + "]" : "<missing>";
}

// ---- Settings registry ---------------------------------------------------------------------

constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\PlatformTest";
// The same key as kKey, without its root, for direct Win32 calls against HKEY_LOCAL_MACHINE.
constexpr wchar_t kSubKey[] = L"Software\\VELT\\PlatformTest";

// Works in the 32-bit view because the checks below show that Registry::set writes there. Deleting
// the tree also removes the Deeper\Still keys. A failure, such as the key not being there, is
// ignored.
void delete_scratch_key() {
  HKEY velt = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\VELT", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                    &velt) == ERROR_SUCCESS) {
    RegDeleteTreeW(velt, L"PlatformTest");
    RegCloseKey(velt);
  }
}

// Used to prove in which registry view the written key exists.
bool key_in_view(REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSubKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Writes a value as another program would, in the 32-bit view.
void put_raw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  // The byte count is taken as given, so a caller can store a string without its terminator.
  // Failures are ignored and show up in the read-back check that follows.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSubKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
  }
}

// Starts and ends by deleting the scratch key, so values from an earlier run cannot satisfy a
// check.
void settings_registry() {
  delete_scratch_key();
  // Read once, before any write. Each later get on it sees the values set afterwards, so it reads
  // the machine rather than a copy taken here.
  Registry live;
  std::string error;
  check(Registry::read(Registry::default_path(), live, error) && error.empty(),
        "reading the machine's registry cannot fail", error);

  struct Write {
    const char* what;
    const char* key;
    const char* name;
    const char* value;
  };
  // "@" names the key's default value; the reads below find the same value again by the empty
  // name. The HKLM abbreviation and missing intermediate keys are both accepted by set.
  const Write writes[] = {
      {"a plain value", kKey, "TIPOCLIENTE", "mayoreo"},
      {"the abbreviated root", "HKLM\\Software\\VELT\\PlatformTest", "Abbreviated", "yes"},
      {"texts beyond ASCII", kKey, "Unicode",
       "\xC3\xB1"
       "and\xC3\xBA \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"the key's default value", kKey, "@", "the default"},
      {"keys created on the way", "HKLM\\Software\\VELT\\PlatformTest\\Deeper\\Still", "Created",
       "with its keys"},
      {"an empty text", kKey, "Empty", ""},
      {"backslashes and quotes", kKey, "Path", "C:\\VELT\\\"EMPRESA1\""},
  };
  for (const Write& w : writes) {
    error.clear();
    // Each value is read back at once through live, which is the same path a running program uses.
    const bool written = Registry::set(Registry::default_path(), w.key, w.name, w.value, error);
    check(written && error.empty(), std::string("set: ") + w.what, error);
    check_equal(show(live.get(w.key, w.name)), show(std::string(w.value)),
                std::string("read back: ") + w.what);
  }

  struct Read {
    const char* what;
    const char* key;
    const char* name;
    std::optional<std::string> want;
  };
  // Key paths and value names match without regard to case, and a trailing separator is ignored. A
  // missing value, a missing key and an unknown root all give an absent result rather than an
  // error.
  const Read reads[] = {
      {"key and name in another case", "hkey_local_machine\\SOFTWARE\\velt\\platformtest",
       "tipocliente", "mayoreo"},
      {"the default value by its empty name", kKey, "", "the default"},
      {"a trailing separator", "HKLM\\Software\\VELT\\PlatformTest\\", "TIPOCLIENTE", "mayoreo"},
      {"a missing value", kKey, "Missing", std::nullopt},
      {"a missing key", "HKLM\\Software\\VELT\\NoSuchKey", "TIPOCLIENTE", std::nullopt},
      {"an unknown root", "HKEY_NOWHERE\\Software\\VELT\\PlatformTest", "TIPOCLIENTE",
       std::nullopt},
  };
  for (const Read& r : reads) check_equal(show(live.get(r.key, r.name)), show(r.want), r.what);

  // An empty path is also accepted as set's first argument.
  check(Registry::set("", kKey, "TIPOCLIENTE", "normal", error) &&
            live.get(kKey, "TIPOCLIENTE") == std::string("normal"),
        "a second write replaces the value, and the same registry sees it", error);

  struct Refused {
    const char* what;
    std::string_view key;
    std::string_view name;
    std::string_view value;
  };
  // Each of these must fail with a message and leave no "Refused" value behind, so a refused write
  // stores nothing at all.
  const Refused refused[] = {
      {"a line break", kKey, "Refused", "two\nlines"},
      {"a NUL", kKey, "Refused", std::string_view("a\0b", 3)},
      {"an empty key", "", "Refused", "x"},
      {"text that is not UTF-8", kKey, "Refused", "\xFF\xFE"},
  };
  for (const Refused& r : refused) {
    error.clear();
    // error is cleared first so that a message left by the previous row cannot make a silent
    // refusal pass.
    const bool written = Registry::set("", r.key, r.name, r.value, error);
    check(!written && !error.empty() && !live.get(kKey, "Refused"),
          std::string("refused: ") + r.what, error);
  }

  // The settings are where the ERP's 32-bit tools see them, also from a 64-bit build.
  check(key_in_view(KEY_WOW64_32KEY), "written into the 32-bit view");
  BOOL wow64 = FALSE;
  // A 64-bit build, or a 32-bit build under WOW64, has separate 32-bit and 64-bit views. On a
  // plain 32-bit system both views are one, so the negative check would be meaningless and is
  // skipped.
  const bool two_views =
      sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
  if (two_views) check(!key_in_view(KEY_WOW64_64KEY), "not into the 64-bit view");

  // Values other programs wrote.
  const wchar_t expand[] = L"%SystemRoot%\\velt";
  // sizeof counts the terminating NUL, as usual writers store REG_EXPAND_SZ. The %SystemRoot%
  // reference must come back as written.
  put_raw(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  check_equal(show(live.get(kKey, "Expand")), show(std::string("%SystemRoot%\\velt")),
              "REG_EXPAND_SZ as stored, unexpanded");
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  // Three wide characters and no terminator: the reader must stop at the stored length.
  put_raw(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
  check_equal(show(live.get(kKey, "Unterminated")), show(std::string("abc")),
              "a REG_SZ stored without its NUL");
  // A number value is not converted to text; get reports it as absent.
  const DWORD number = 8080;
  put_raw(L"Number", REG_DWORD, &number, sizeof number);
  check_equal(show(live.get(kKey, "Number")), show(std::nullopt), "a REG_DWORD is no text");

  // A default-constructed Registry holds nothing, even for keys that exist on the machine.
  check(!Registry{}.get(kKey, "TIPOCLIENTE"), "an empty registry does not read the machine's");
  // Parsed .reg text follows the same rules as live reads: the HKLM root matches its long form and
  // "A" matches "a".
  const Registry parsed = Registry::parse(
      "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\X]\r\n\"A\"=\"b\"\r\n");
  check_equal(show(parsed.get("HKEY_LOCAL_MACHINE\\Software\\X", "a")), show(std::string("b")),
              "a parsed registry reads its text");
  delete_scratch_key();
}

// ---- System messages -----------------------------------------------------------------------

void messages() {
  // As an English system or Wine (which lacks the first four and uses the table) gives them.
  struct Case {
    // velt_hresult is printed through hex and compared to the VELT_ code constants.
    velt_hresult hr;
    const char* text;
  };
  // The first four have fixed English texts for systems that lack them. A code the system does not
  // know falls back to "Unknown error" followed by its eight hex digits.
  const Case cases[] = {
      {VELT_DISP_E_UNKNOWNNAME, "Unknown name."},
      {VELT_DISP_E_EXCEPTION, "Exception occurred."},
      {VELT_CO_E_CLASSSTRING, "Invalid class string"},
      {VELT_REGDB_E_CLASSNOTREG, "Class not registered"},
      {static_cast<velt_hresult>(0x80041234), "Unknown error 0x80041234"},
  };
  for (const Case& c : cases) check_equal(hresult_message(c.hr), c.text, "message of " + hex(c.hr));
  // The system's own texts, whatever their language: whole, without the line break.
  for (velt_hresult hr : {VELT_E_INVALIDARG, static_cast<velt_hresult>(0x80070002)}) {
    // Only the shape is checked, because the language depends on the system: not empty, no CR or
    // LF left from the system's line ending, and not the fallback text.
    const std::string text = hresult_message(hr);
    check(!text.empty() && text.find_first_of("\r\n") == std::string::npos &&
              text.rfind("Unknown error", 0) != 0,
          "the system's text of " + hex(hr), "[" + text + "]");
  }
}

// ---- Components through COM ----------------------------------------------------------------

constexpr char kClassId[] = "{320CDE05-36FF-47EF-9330-0D29CDC23252}";

// The scripted component's script, in a folder of the test's own.
class Script {
 public:
  // The script's path is set in the process environment under VELT_COMPONENT_SCRIPT when the
  // Script is constructed, before any instance is created.
  explicit Script(const fs::path& folder) : path_(folder / "script.json") {
    SetEnvironmentVariableW(L"VELT_COMPONENT_SCRIPT", path_.c_str());
  }
  // Each call replaces the whole file, so each test sees only its own answers. answers is spliced
  // in as raw JSON, and fail_create sets the flag that makes the next creation fail.
  void write(const std::string& answers, bool fail_create = false) const {
    std::ofstream(path_, std::ios::binary)
        << R"({"journal":"journal.jsonl","fail_create":)" << (fail_create ? "true" : "false")
        << R"(,"answers":)" << answers << "}";
  }

 private:
  fs::path path_;
};

// Shows a null string as <null> so it differs from an empty one, "[]".
std::string text_or_null(const char* text) {
  return text != nullptr ? "[" + std::string(text) + "]" : "<null>";
}

// The wall clock a date names: its instant moved by its offset.
std::int64_t wall_clock(const velt_date& d) {
  // The machine's local time, not UTC. For example, an instant of 1797431400 with an offset of
  // -360 gives 1797431400 - 21600 = 1797409800, the "morning" row's expected value.
  return d.unix_seconds + std::int64_t{d.utc_offset_minutes} * 60;
}

// Bias counts minutes west of UTC, so 360 is UTC-6. No daylight saving applies when the zone
// reports TIME_ZONE_ID_UNKNOWN or its StandardDate month is 0.
bool mexico_city_time() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  return zone.Bias == 360 && (kind == TIME_ZONE_ID_UNKNOWN || zone.StandardDate.wMonth == 0);
}

// One call's outcome as a short text, so that a table can say what it expects. Dates show
// their wall clock; their instant is checked apart.
std::string describe(const velt_component* api, velt_hresult hr, velt_variant& v, velt_excepinfo& e,
                     velt_date* date = nullptr) {
  // DISP_E_EXCEPTION is tested before any other failure because only then does the exception info
  // carry a source and a description. Every path ends by clearing the variant and the exception
  // info through the component's own functions, so callers free nothing.
  std::string out;
  char number[64];
  if (hr == VELT_DISP_E_EXCEPTION) {
    out = "raise " + text_or_null(e.source) + " " + text_or_null(e.description);
  } else if (VELT_FAILED(hr)) {
    out = "failed " + hex(hr);
  } else {
    switch (v.kind) {
      case VELT_VT_EMPTY:
        out = "empty";
        break;
      case VELT_VT_NULL:
        out = "null";
        break;
      case VELT_VT_BSTR:
        out = "text " + text_or_null(v.value.text);
        break;
      case VELT_VT_BOOL:
        out = "bool " + std::to_string(v.value.b);
        break;
      case VELT_VT_I4:
        out = "i4 " + std::to_string(v.value.i);
        break;
      case VELT_VT_R8:
        // %.17g and %.9g show every digit a double or a float holds, so the float 0.1 shows as
        // 0.100000001 and a narrowed value cannot pass as exact.
        std::snprintf(number, sizeof number, "r8 %.17g", v.value.r8);
        out = number;
        break;
      case VELT_VT_R4:
        std::snprintf(number, sizeof number, "r4 %.9g", static_cast<double>(v.value.r4));
        out = number;
        break;
      case VELT_VT_DATE:
        // The date is copied out before variant_clear empties the variant.
        if (date != nullptr) *date = v.value.date;
        out = "date wall " + std::to_string(wall_clock(v.value.date)) + " ns " +
              std::to_string(v.value.date.nanoseconds);
        break;
      default:
        out = "kind " + std::to_string(v.kind);
    }
  }
  api->variant_clear(&v);
  api->excepinfo_clear(&e);
  return out;
}

// Resolves the method name to a dispatch id first. A look-up failure is reported as "name failed"
// without invoking anything, which is how the "nope" check tells the two failures apart.
std::string call(const ComponentClass& cls, velt_instance* instance, const char* method,
                 const std::vector<const char*>& args, velt_date* date = nullptr) {
  int32_t id = 0;
  const velt_hresult hr = cls.api->get_id_of_name(instance, method, &id);
  if (VELT_FAILED(hr)) return "name failed " + hex(hr);
  velt_variant v{};
  velt_excepinfo e{};
  const velt_hresult invoked =
      cls.api->invoke(instance, id, args.data(), static_cast<uint32_t>(args.size()), &v, &e);
  return describe(cls.api, invoked, v, e, date);
}

// A ProgID matches without regard to case. A braced lowercase class id resolves to the canonical
// uppercase kClassId. An unknown ProgID and a malformed class id both fail with CO_E_CLASSSTRING.
void resolving() {
  struct Case {
    const char* progid;
    velt_hresult want;
    const char* clsid;
  };
  const Case cases[] = {
      {"zazude2.backend", VELT_S_OK, kClassId},
      {"ZAZUDE2.BACKEND", VELT_S_OK, kClassId},
      {"{320cde05-36ff-47ef-9330-0d29cdc23252}", VELT_S_OK, kClassId},
      {"no.such.progid", VELT_CO_E_CLASSSTRING, ""},
      {"{not-a-clsid}", VELT_CO_E_CLASSSTRING, ""},
  };
  for (const Case& c : cases) {
    ComponentClass out;
    const velt_hresult hr = resolve_component(Registry{}, c.progid, out);
    check(hr == c.want && (VELT_FAILED(hr) || out.clsid == c.clsid),
          std::string("resolve [") + c.progid + "]", hex(hr) + " " + out.clsid);
  }
  // COM knows an unregistered class only when asked for an instance.
  ComponentClass unknown;
  velt_instance* none = nullptr;
  // A well-formed but unregistered class id resolves, and the failure appears at create_instance
  // with the out pointer left null. If resolving itself fails, its code is checked instead and the
  // check fails.
  const velt_hresult resolved =
      resolve_component(Registry{}, "{00000000-0000-0000-0000-000000000009}", unknown);
  const velt_hresult created =
      resolved == VELT_S_OK ? unknown.api->create_instance(unknown.clsid.c_str(), &none) : resolved;
  check(created == VELT_REGDB_E_CLASSNOTREG && none == nullptr,
        "an unregistered class fails at creation", hex(created));
}

// Script entries are matched by class, method and an optional param. The "name" entry answers a
// direct call to getCurDir, and a method with no entry answers empty.
void answers(const ComponentClass& cls, const Script& script) {
  script.write(R"([
    {"class":"A","method":"text","text":"\u00f1and\u00fa \u20ac \ud83d\ude00 <x a=\"1\"/>"},
    {"class":"A","method":"empty text","text":""},
    {"class":"A","method":"true","bool":true},
    {"class":"A","method":"false","bool":false},
    {"class":"A","method":"int","int":-7},
    {"class":"A","method":"double","double":2.5},
    {"class":"A","method":"float","float":0.1},
    {"class":"A","method":"null","null":true},
    {"class":"A","method":"empty","empty":true},
    {"class":"D","method":"morning","date":"2026-12-16T08:30:00-06:00"},
    {"class":"D","method":"fraction","date":"2024-02-29T13:45:00.25-06:00"},
    {"class":"D","method":"old","date":"1899-12-29T06:00:00Z"},
    {"class":"P","method":"m","param":"other","text":"first"},
    {"class":"P","method":"m","param":"<Search/>","text":"second"},
    {"class":"R","method":"texts","raise":{"source":" No existe, detalle ","description":"d \u00f1"}},
    {"class":"R","method":"nulls","raise":{"source":null,"description":null}},
    {"name":"getCurDir","text":"C:\\VELT"}
  ])");
  velt_instance* instance = nullptr;
  const velt_hresult hr = cls.api->create_instance(cls.clsid.c_str(), &instance);
  // The remaining checks need an instance, so a failed creation ends this part after being
  // reported.
  check(hr == VELT_S_OK && instance != nullptr, "create an instance", hex(hr));
  if (instance == nullptr) return;

  struct Case {
    const char* cls;
    const char* method;
    const char* param;
    std::string want;
  };
  const Case cases[] = {
      {"A", "text", "",
       "text [\xC3\xB1"
       "and\xC3\xBA \xE2\x82\xAC \xF0\x9F\x98\x80 <x a=\"1\"/>]"},
      {"A", "empty text", "", "text []"},
      {"A", "true", "", "bool 1"},
      {"A", "false", "", "bool 0"},
      {"A", "int", "", "i4 -7"},
      {"A", "double", "", "r8 2.5"},
      {"A", "float", "", "r4 0.100000001"},
      {"A", "null", "", "null"},
      {"A", "empty", "", "empty"},
      {"A", "no entry", "", "empty"},
      // 2026-12-16 08:30, 2024-02-29 13:45:00.25 and 1899-12-29 06:00 read as UTC.
      {"D", "morning", "", "date wall 1797409800 ns 0"},
      {"D", "fraction", "", "date wall 1709214300 ns 250000000"},
      {"D", "old", "", "date wall -2209226400 ns 0"},
      // The third argument arrives third: only then does the second entry match.
      {"P", "m", "<Search/>", "text [second]"},
      {"R", "texts", "", "raise [ No existe, detalle ] [d \xC3\xB1]"},
      {"R", "nulls", "", "raise <null> <null>"},
  };
  for (const Case& c : cases) {
    // Each row passes its class, method and param as exec3's three text arguments, so one dispatch
    // id serves the whole table.
    check_equal(call(cls, instance, "exec3", {c.cls, c.method, c.param}), c.want,
                std::string("answer: ") + c.cls + "/" + c.method);
  }
  check_equal(call(cls, instance, "getCurDir", {}), "text [C:\\VELT]", "a call by name");
  check_equal(call(cls, instance, "nope", {}), "name failed " + hex(VELT_DISP_E_UNKNOWNNAME),
              "an unknown name fails at the look-up");

  // The instant of a wall-clock date, where the machine's zone is known.
  velt_date date{};
  // The date is captured to check its instant. Under UTC-6 without daylight saving the instant is
  // six hours after the wall clock: 1797409800 + 21600 = 1797431400, with an offset of -360.
  call(cls, instance, "exec3", {"D", "morning", ""}, &date);
  if (mexico_city_time()) {
    check(date.unix_seconds == 1797431400 && date.utc_offset_minutes == -360,
          "a date is the machine's local time",
          std::to_string(date.unix_seconds) + " " + std::to_string(date.utc_offset_minutes));
  } else {
    std::printf("SKIP platform: a date's offset (the machine's zone is not UTC-6)\n");
  }

  // add_ref and release return the new count: the instance starts at 1, goes to 2 and back to 1,
  // and the next release brings it to 0.
  check(cls.api->add_ref(instance) == 2 && cls.api->release(instance) == 1,
        "a reference more and back");
  check(cls.api->release(instance) == 0, "the last release frees the instance");

  // With fail_create set, creation must fail with the same CLASSNOTREG code as an unregistered
  // class and leave the pointer null.
  script.write("[]", true);
  velt_instance* refused = nullptr;
  const velt_hresult refused_hr = cls.api->create_instance(cls.clsid.c_str(), &refused);
  check(refused_hr == VELT_REGDB_E_CLASSNOTREG && refused == nullptr,
        "a refused creation keeps the component's status", hex(refused_hr));
}

// Threads that never entered COM themselves: the layer enters the multithreaded apartment for
// each, so that they create, call and release instances, their own and a shared one.
void threads(const ComponentClass& cls, const Script& script) {
  // One instance is created on the main thread and shared. Eight workers each create, call and
  // release their own instance and also call the shared one. Each worker writes only its own
  // outcomes slot, so no locking is needed.
  script.write(R"([{"class":"T","method":"m","text":"ok"}])");
  velt_instance* shared = nullptr;
  cls.api->create_instance(cls.clsid.c_str(), &shared);
  std::vector<std::string> outcomes(8);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    workers.emplace_back([&, i] {
      velt_instance* own = nullptr;
      const velt_hresult hr = cls.api->create_instance(cls.clsid.c_str(), &own);
      if (VELT_FAILED(hr)) {
        outcomes[i] = "create failed " + hex(hr);
        return;
      }
      outcomes[i] = call(cls, own, "exec3", {"T", "m", ""}) + ", " +
                    (shared ? call(cls, shared, "exec3", {"T", "m", ""}) : "no shared");
      cls.api->release(own);
    });
  }
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    check_equal(outcomes[i], "text [ok], text [ok]", "thread " + std::to_string(i));
  }
  // Released only after every worker has joined. A count of 0 shows the workers' calls left no
  // references behind.
  if (shared) check(cls.api->release(shared) == 0, "the shared instance is released last");
}

void components(const fs::path& folder) {
  resolving();
  ComponentClass cls;
  const velt_hresult hr = resolve_component(Registry{}, "zazude2.backend", cls);
  // The ABI version is compared so that a component built against another table layout is reported
  // before any call goes through it.
  check(hr == VELT_S_OK && cls.api != nullptr && cls.api->abi_version == VELT_COMPONENT_ABI_VERSION,
        "the table of the registered component", hex(hr));
  if (cls.api == nullptr) return;
  // Constructed after resolving, so the environment variable is set before answers creates the
  // first instance.
  const Script script(folder);
  answers(cls, script);
  threads(cls, script);
}

// ---- Files ---------------------------------------------------------------------------------

std::string content_of(const fs::path& path) {
  // Binary mode keeps line endings exactly as the appenders wrote them.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void appending(const fs::path& folder) {
  // A name beyond ASCII: the layer speaks UTF-8 and the system UTF-16.
  const fs::path wide_path = folder / L"registro \u00f1.log";
  // The layer takes UTF-8 paths, so the wide path is narrowed before it is passed in, and the
  // system is checked for the UTF-16 name.
  const std::string path = win::narrow(wide_path.wstring());
  std::string error;
  AppendFile a;
  AppendFile b;
  check(a.open(path, error) && b.open(path, error), "two appenders on one file", error);
  check(fs::exists(wide_path), "the file has its UTF-16 name");
  a.append("one\n");
  b.append("two\n");
  a.append("three\n");
  // The appends alternate between a and b, so every write must land at the current end of the file
  // and not at a position either handle remembers.
  check_equal(content_of(wide_path), "one\ntwo\nthree\n", "every append lands at the end");
  // 4 + 4 + 6 bytes: each appender reports the whole file's size, including the other's writes.
  check(a.size() == 14 && b.size() == 14, "both see the size of the whole file");
  check(a.is_at(path), "the file is at its name");

  const std::string rotated = path + ".1";
  // Renaming a file while a and b hold it open must succeed, and a's handle follows the file to
  // its new name.
  check(rename_file(path, rotated, error), "renamed while open", error);
  check(!a.is_at(path) && a.is_at(rotated), "the open file went with the rename");
  a.append("four\n");
  check_equal(content_of(wide_path.wstring() + L".1"), "one\ntwo\nthree\nfour\n",
              "appends follow the file after the rename");
  AppendFile fresh;
  // The old name now opens a separate, empty file that a is not at.
  check(fresh.open(path, error) && fresh.size() == 0 && !a.is_at(path),
        "the old name opens a new file", error);
  fresh.append("new\n");
  // As the log's rotation does it: the old file is closed by then (Windows does not replace a
  // file that is open).
  a.close();
  b.close();
  // fresh is still open when it is renamed over .1. Only the target had to be closed, and it now
  // holds fresh's "new\n".
  check(rename_file(path, rotated, error) && content_of(wide_path.wstring() + L".1") == "new\n",
        "a rename replaces a file of the new name", error);

  const std::string missing_folder = win::narrow((folder / "no" / "x.log").wstring());
  AppendFile nowhere;
  check(
      !nowhere.open(missing_folder, error) && error.rfind("open ", 0) == 0 && !nowhere.append("x"),
      "a file in a missing folder cannot be opened", error);

  const std::string kept = win::narrow((folder / "veltx.log").wstring());
  std::ofstream(folder / "veltx.log") << "kept";
  // ensure_file_exists must not truncate an existing file.
  check(ensure_file_exists(kept, error) && content_of(folder / "veltx.log") == "kept",
        "an existing file is left as it is", error);
  const std::string created = win::narrow((folder / "new.log").wstring());
  check(ensure_file_exists(created, error) && fs::exists(folder / "new.log") &&
            fs::file_size(folder / "new.log") == 0,
        "a missing file is created empty", error);
  error.clear();
  check(!ensure_file_exists(missing_folder, error) && !error.empty(),
        "no file is created in a missing folder", error);
}

void reading(const fs::path& folder) {
  const fs::path file = folder / "file.txt";
  std::ofstream(file, std::ios::binary) << "hello";
  // 2020-01-02 03:04:05 UTC as the file's last write.
  const HANDLE handle =
      CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // FILETIME counts 100-nanosecond ticks from 1601. 11644473600 is the number of seconds from 1601
  // to the Unix epoch, so the Unix time is shifted by that amount and multiplied by 10^7. The
  // result is then split into low and high 32-bit halves.
  const ULONGLONG ticks = (1577934245ULL + 11644473600ULL) * 10000000ULL;
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);

  const std::string base = win::narrow(folder.wstring());
  struct Case {
    std::string path;
    uint64_t max_bytes;
    FileStatus want;
  };
  // Both separators are accepted. A 4-byte limit refuses the 5-byte file, so the limit is compared
  // against the file's size. A missing file, a missing parent folder and a path below a plain file
  // all report kMissing.
  const Case cases[] = {
      {base + "\\file.txt", 100, FileStatus::kOk},
      {base + "/file.txt", 100, FileStatus::kOk},
      {base + "\\file.txt", 4, FileStatus::kTooLarge},
      {base, 100, FileStatus::kFolder},
      {base + "\\missing.txt", 100, FileStatus::kMissing},
      {base + "\\missing\\file.txt", 100, FileStatus::kMissing},
      {base + "\\file.txt\\below", 100, FileStatus::kMissing},
  };
  for (const Case& c : cases) {
    FileContent content;
    const FileStatus got = local_files().read(c.path, c.max_bytes, content);
    check(got == c.want, "read " + c.path, "status " + std::to_string(static_cast<int>(got)));
    if (c.want == FileStatus::kOk) {
      check(content.bytes == "hello" && content.modified_unix == 1577934245,
            "content and time of " + c.path,
            content.bytes + " " + std::to_string(content.modified_unix));
    }
  }

  std::string real_folder;
  std::string real_file;
  check(local_files().real_path(base, real_folder) == FileStatus::kOk &&
            local_files().real_path(base + "\\sub\\..\\file.txt", real_file) == FileStatus::kOk,
        "real paths of a folder and a file");
  // A real path is a drive letter, a colon and '/', with forward slashes only and no "\\?\"
  // prefix. A length above 3 rules out a bare drive root.
  check(real_folder.size() > 3 && real_folder[1] == ':' && real_folder[2] == '/' &&
            real_folder.find('\\') == std::string::npos &&
            real_folder.find('?') == std::string::npos,
        "a real path is a drive path with '/'", real_folder);
  // The "sub\.." step is collapsed, so the file's real path is the folder's real path plus
  // "/file.txt".
  check_equal(real_file, real_folder + "/file.txt", "a real path has no '..'");
  std::string none;
  check(local_files().real_path(base + "\\missing.txt", none) == FileStatus::kMissing,
        "no real path of a missing file");
  check(!local_files().is_link(base + "\\file.txt") && !local_files().is_link(base),
        "plain files and folders are no links");
}

// ---- The process ---------------------------------------------------------------------------

void process() {
  std::string error;
  const std::string exe = executable_path(error);
  // The path must be absolute, with a drive letter at position 0 and a colon at position 1.
  check(exe.size() > 4 && exe.substr(exe.size() - 4) == ".exe" && exe[1] == ':',
        "the executable's absolute path", exe + " " + error);
  const std::string folder = parent_folder(exe);
  check(!folder.empty() && exe.rfind(folder + kPathSeparator, 0) == 0, "its folder", folder);

  struct Case {
    const char* path;
    const char* want;
  };
  // A drive root keeps its backslash ("C:\"), forward slashes are kept as given, and a bare file
  // name has no folder.
  const Case cases[] = {
      {"C:\\VELT\\RivoDudidaR2.log", "C:\\VELT"},
      {"C:\\RivoDudidaR2.log", "C:\\"},
      {"C:/VELT/x.log", "C:/VELT"},
      {"x.log", ""},
  };
  for (const Case& c : cases) {
    check_equal(parent_folder(c.path), c.want, std::string("folder of ") + c.path);
  }
}

// ---- Media types ----------------------------------------------------------------------------

// A type registered the way programs register theirs shows in the table, and
// a key without a "Content Type" does not.
void media_types() {
  const wchar_t* typed = L".veltpic";
  const wchar_t* untyped = L".veltraw";
  // Registered under HKEY_CLASSES_ROOT the way programs register extensions: ".veltpic" with a
  // Content Type value, ".veltraw" with another value only.
  RegSetKeyValueW(HKEY_CLASSES_ROOT, typed, L"Content Type", REG_SZ, L"image/x-velt",
                  sizeof(L"image/x-velt"));
  RegSetKeyValueW(HKEY_CLASSES_ROOT, untyped, L"Other", REG_SZ, L"x", sizeof(L"x"));
  const std::optional<std::string> table = system_media_types();
  check(table.has_value(), "media types: the system has a table");
  const std::string text = table.value_or("");
  // The table lists the type, then the extension without its dot, then a newline.
  check(text.find("image/x-velt veltpic\n") != std::string::npos,
        "media types: a registered extension's type");
  check(text.find("veltraw") == std::string::npos, "media types: a key without a type");
  // Both keys are removed again. Results are ignored, so a failed delete does not count as a check
  // failure.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, typed);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, typed);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, untyped);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, untyped);
}

// ---- The process's figures ------------------------------------------------------------------

// Each figure the metrics page shows comes from the Windows API, and the handle count follows
// the handles the process opens.
void process_figures() {
  // 32 << 20 is 33554432 bytes, every one written with 1, so every page is touched and counted in
  // the working set.
  std::vector<char> touched(32 << 20, 1);  // 32 MiB in the working set
  const ProcessFigures figures = read_process_figures();
  check(figures.resident_bytes && *figures.resident_bytes >= touched.size(),
        "process figures: the working set");
  check(figures.cpu_seconds && *figures.cpu_seconds >= 0, "process figures: the processor time");
  const double now = static_cast<double>(std::time(nullptr));
  // The start time must lie within the last hour and at most one second ahead, which allows for
  // rounding between the two clocks.
  check(figures.start_time_seconds && *figures.start_time_seconds <= now + 1 &&
            *figures.start_time_seconds > now - 3600,
        "process figures: the start time",
        std::to_string(figures.start_time_seconds.value_or(0)) + " at " + std::to_string(now));
  // Sixteen more, give or take what the system's own threads open or close meanwhile. Wine
  // keeps no count: then the figure is absent, never 0.
  const auto before = read_process_figures().open_descriptors;
  std::vector<HANDLE> events;
  // Sixteen event handles opened between the two readings. The allowed 12 to 20 leaves room for
  // handles the system's threads open or close meanwhile.
  for (int i = 0; i < 16; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const auto during = read_process_figures().open_descriptors;
  for (HANDLE event : events) CloseHandle(event);
  // Only both readings absent counts as a system without a count. One present and one absent fails
  // the check below.
  if (!before && !during) {
    std::printf("PASS platform: process figures: no handle count on this system, none shown\n");
    return;
  }
  check(before && during && *during >= *before + 12 && *during <= *before + 20,
        "process figures: the open handles",
        std::to_string(before.value_or(0)) + " then " + std::to_string(during.value_or(0)));
}

}  // namespace

int main() {
  // No CoInitializeEx here: the layer enters COM for every thread that calls it.
  wchar_t temp[MAX_PATH + 1];
  // The temporary path ends in a separator, and the process id makes the folder unique, so
  // parallel runs do not share files.
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path folder =
      fs::path(temp) / ("velt-platform-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);

  settings_registry();
  messages();
  // Runs before the file checks. The script file lives in the same folder, which is removed only
  // at the end.
  components(folder);
  appending(folder);
  reading(folder);
  process();
  process_figures();
  media_types();

  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing before the summary line is
  // printed.
  fs::remove_all(folder, ec);
  std::printf("%s platform: %d failure(s)\n", failures ? "FAIL" : "PASS", failures);
  // Exits with 1 when any check failed, matching the FAIL summary.
  return failures ? 1 : 0;
}
