// The scripted component's COM server, driven as a COM client drives it, after regsvr32 has
// registered it: creation through the program identifier, name look-up, every answer kind as a
// VARIANT, exceptions as EXCEPINFO, the journal, calls from many threads at once, the library's
// exports and its registration. Prints one PASS or FAIL line per check; exits 1 on any failure.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The class identifier that the program identifier must resolve to. registration() compares
// against it, and exports() asks DllGetClassObject for it; it spells the same identifier as
// kClassKey, so changing one means changing the other.
constexpr CLSID kClassId = {
    0x320cde05, 0x36ff, 0x47ef, {0x93, 0x30, 0x0d, 0x29, 0xcd, 0xc2, 0x32, 0x52}};
// Under HKEY_LOCAL_MACHINE, this key's default value holds the server library's path, and its
// ThreadingModel value is checked to be "Both". registration() and exports() both read the path
// from here.
constexpr const wchar_t* kClassKey =
    L"Software\\Classes\\CLSID\\{320CDE05-36FF-47EF-9330-0D29CDC23252}\\InprocServer32";
// exports() overwrites this key's default value with another class to show that unregistering
// leaves an identifier it no longer owns.
constexpr const wchar_t* kProgIdKey = L"Software\\Classes\\zazude2.backend\\CLSID";

// Counts failed checks across all groups; main prints the total and exits 1 when it is nonzero.
int failures = 0;

// The detail is printed only on failure, after ": ". For example, check(false, "x", "y") prints
// "FAIL scripted COM: x: y". The flush puts each line out at once, so lines already printed stay
// visible if a later call brings the process down.
void check(bool ok, const std::string& what, const std::string& detail = "") {
  std::printf("%s scripted COM: %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(),
              ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// The brackets in the detail make leading, trailing or missing whitespace visible in a failure.
void check_equal(const std::string& got, const std::string& want, const std::string& what) {
  check(got == want, what, "got [" + got + "], want [" + want + "]");
}

// Converts exactly `length` UTF-16 units, so it needs no terminator and works on counted BSTRs.
// The first call only measures the result and the second fills it. A zero length returns early
// instead of being passed to the API.
std::string utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The reverse of utf8, with the same measure-then-fill pattern and the same early return on empty
// input.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// An empty BSTR prints as "[]" and a null one as "<null>", so the tables can tell the two apart.
// SysStringLen supplies the counted length.
std::string bstr_text(BSTR b) {
  return b ? "[" + utf8(b, SysStringLen(b)) + "]" : "<null>";
}

// Formats the code as eight upper-case hex digits, so S_OK prints as "0x00000000".
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// One invoke's outcome as a short text, so that a table can say what it expects.
std::string describe(HRESULT hr, VARIANT& v, EXCEPINFO& e) {
  std::string out;
  char number[64];
  // This test must come before FAILED, because DISP_E_EXCEPTION is itself a failure code. In the
  // other order, every raise would read "failed 0x...".
  if (hr == DISP_E_EXCEPTION) {
    out = "raise " + bstr_text(e.bstrSource) + " " + bstr_text(e.bstrDescription);
  } else if (FAILED(hr)) {
    out = "failed " + hex(hr);
  } else {
    switch (V_VT(&v)) {
      case VT_EMPTY:
        out = "empty";
        break;
      case VT_NULL:
        out = "null";
        break;
      case VT_BSTR:
        out = "text " + bstr_text(V_BSTR(&v));
        break;
      case VT_BOOL:
        // Only VARIANT_TRUE reads as "bool true". Any other value prints as its number, so a false
        // answer shows as "bool 0".
        out = V_BOOL(&v) == VARIANT_TRUE ? "bool true" : "bool " + std::to_string(V_BOOL(&v));
        break;
      case VT_I4:
        out = "i4 " + std::to_string(V_I4(&v));
        break;
      case VT_R8:
        // Seventeen significant digits round-trip any double, and %g drops trailing zeros, so 2.5
        // prints as "r8 2.5".
        std::snprintf(number, sizeof number, "r8 %.17g", V_R8(&v));
        out = number;
        break;
      case VT_R4:
        // The float is widened and printed with nine significant digits, which shows its exact
        // stored value: 0.1f prints as "r4 0.100000001".
        std::snprintf(number, sizeof number, "r4 %.9g", static_cast<double>(V_R4(&v)));
        out = number;
        break;
      case VT_DATE:
        // A DATE counts days from 1899-12-30, with the time of day as the fraction. Nine decimals
        // keep sub-second differences in the text.
        std::snprintf(number, sizeof number, "date %.9f", V_DATE(&v));
        out = number;
        break;
      default:
        out = "vt " + std::to_string(V_VT(&v));
    }
  }
  // Releases the answer and both exception strings and zeroes the EXCEPINFO. Each outcome is
  // therefore freed exactly once, and v and e can be handed to another Invoke.
  VariantClear(&v);
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  e = EXCEPINFO{};
  return out;
}

// The script file the component reads at every call, in a folder of the test's own.
class Script {
 public:
  // The folder name includes the process id, so parallel runs do not share a script. The variable
  // is set in this process's environment, which an in-process server shares, so it must be in
  // place before any instance is created.
  Script() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = fs::path(temp) / ("velt-scripted-com-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
    SetEnvironmentVariableW(L"VELT_COMPONENT_SCRIPT", (folder_ / "script.json").c_str());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Script() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Wraps the answers with a journal path relative to the script and the fail_create flag. For
  // example, write("[]") produces {"journal":"journal.jsonl","fail_create":false,"answers":[]}.
  void write(const std::string& answers, bool fail_create = false) const {
    write_text(R"({"journal":"journal.jsonl","fail_create":)" +
               std::string(fail_create ? "true" : "false") + R"(,"answers":)" + answers + "}");
  }
  void write_text(const std::string& json) const {
    // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of the
    // statement, so the file is complete before the next call reads it.
    std::ofstream(folder_ / "script.json", std::ios::binary) << json;
  }
  const fs::path& folder() const { return folder_; }
  // If the journal file is missing, the stream fails and the loop never runs, which gives an empty
  // list. That is how "not journaled" is checked.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "journal.jsonl", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clear_journal() const {
    std::error_code ec;
    // Removes the file rather than truncating it. A journal that does not exist is ignored through
    // the error code.
    fs::remove(folder_ / "journal.jsonl", ec);
  }

 private:
  fs::path folder_;
};

// Resolves the program identifier on every call, so any registry change made by an earlier test is
// seen. hr reports whichever step failed, and a failed look-up returns nullptr without trying to
// create.
IDispatch* create(HRESULT& hr) {
  CLSID class_id{};
  hr = CLSIDFromProgID(L"zazude2.backend", &class_id);
  if (FAILED(hr)) return nullptr;
  IDispatch* out = nullptr;
  hr = CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&out));
  return out;
}

// The result of GetIDsOfNames is ignored. An unknown name leaves DISPID_UNKNOWN, and the following
// Invoke then reports the failure itself. The const_cast only fits the API's signature.
DISPID dispid(IDispatch* d, const wchar_t* name) {
  auto* names = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// Calls a method by name with text arguments, as the server does.
std::string call(IDispatch* d, const wchar_t* name, const std::vector<std::string>& args) {
  // DISPPARAMS holds arguments last to first, so {cls, method, param} is stored as list[0]=param
  // and list[2]=cls.
  std::vector<VARIANT> list(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    VARIANT& v = list[args.size() - 1 - i];  // last to first
    VariantInit(&v);
    const std::wstring w = wide(args[i]);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  DISPPARAMS params{list.data(), nullptr, static_cast<UINT>(list.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  const HRESULT hr = d->Invoke(dispid(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                               &params, &result, &excep, nullptr);
  // The argument strings belong to this function and are freed here; describe frees the answer.
  for (VARIANT& v : list) VariantClear(&v);
  return describe(hr, result, excep);
}

// Arguments are given in call order: class, method, param.
std::string exec3(IDispatch* d, const std::string& cls, const std::string& method,
                  const std::string& param) {
  return call(d, L"exec3", {cls, method, param});
}

void registration() {
  CLSID class_id{};
  const HRESULT hr = CLSIDFromProgID(L"zazude2.backend", &class_id);
  check(SUCCEEDED(hr) && IsEqualCLSID(class_id, kClassId),
        "the program identifier names the component's class", hex(hr));
  // Zero-filling the buffer means a failed read yields an empty string, so the check fails instead
  // of reading garbage.
  wchar_t value[1024] = {};
  // The size is in bytes and leaves room for one terminator.
  DWORD size = sizeof value - sizeof(wchar_t);
  RegGetValueW(HKEY_LOCAL_MACHINE, kClassKey, L"ThreadingModel", RRF_RT_REG_SZ, nullptr, value,
               &size);
  check_equal(utf8(value, wcslen(value)), "Both", "threading model");
  size = sizeof value - sizeof(wchar_t);
  // The buffer is reset so that a failed second read does not keep "Both" and pass it off as a
  // path.
  value[0] = L'\0';
  RegGetValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
  const DWORD attributes = GetFileAttributesW(value);
  check(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY),
        "the server's path is the library's own file", utf8(value, wcslen(value)));
}

void names(IDispatch* d) {
  struct Case {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  };
  // The ids 1 to 4 are fixed. invoke_failures calls them by number: 1 for exec3, 3 for getCurDir
  // and 4 for fallar. The "EXEC3" case shows that look-up is case-sensitive.
  const Case cases[] = {
      {L"exec3", S_OK, 1},
      {L"setActivexParams", S_OK, 2},
      {L"getCurDir", S_OK, 3},
      {L"fallar", S_OK, 4},
      {L"EXEC3", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {L"exec", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {L"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    auto* name = const_cast<LPOLESTR>(c.name);
    // Starting from a value that is neither 1 to 4 nor DISPID_UNKNOWN shows that the server writes
    // DISPID_UNKNOWN itself for an unknown name.
    DISPID id = 12345;
    const HRESULT hr = d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    check(hr == c.hr && id == c.id, "name look-up of [" + utf8(c.name, wcslen(c.name)) + "]",
          hex(hr) + " id " + std::to_string(id));
  }
  // A method with a parameter name: the method is found, the parameter is not.
  LPOLESTR both[] = {const_cast<LPOLESTR>(L"exec3"), const_cast<LPOLESTR>(L"clase")};
  DISPID ids[2] = {0, 0};
  // With two names, the method's id is still filled in as 1 while the unknown parameter name sets
  // the whole call's result.
  const HRESULT hr = d->GetIDsOfNames(IID_NULL, both, 2, LOCALE_USER_DEFAULT, ids);
  check(hr == DISP_E_UNKNOWNNAME && ids[0] == 1 && ids[1] == DISPID_UNKNOWN,
        "parameter names are unknown", hex(hr));
}

void answers(IDispatch* d, const Script& script) {
  // Entries match on class, method and, when present, param; by-name methods match on "name". The
  // table expects the first matching entry to win, so the entry without a param catches "p2".
  script.write(R"([
    {"class":"Auth","method":"login","text":"OK"},
    {"class":"Arts","method":"List","param":"p1","text":"uno"},
    {"class":"Arts","method":"List","text":"otro"},
    {"class":"T","method":"utf8","text":"Año ñ € 𝄞"},
    {"class":"T","method":"empty-text","text":""},
    {"class":"T","method":"bool","bool":true},
    {"class":"T","method":"false","bool":false},
    {"class":"T","method":"int","int":-2147483648},
    {"class":"T","method":"double","double":2.5},
    {"class":"T","method":"float","float":0.1},
    {"class":"T","method":"null","null":true},
    {"class":"T","method":"empty","empty":true},
    {"class":"T","method":"date","date":"2024-02-29T13:45:00.25-06:00"},
    {"class":"T","method":"old date","date":"1899-12-29T06:00:00Z"},
    {"class":"T","method":"raise","raise":{"source":" No existe, detalle ","description":"d"}},
    {"class":"T","method":"raise null","raise":{"source":null,"description":null}},
    {"class":"T","method":"raise empty","raise":{"source":"","description":""}},
    {"class":"T","method":"slow","text":"late","delay_ms":50},
    {"name":"getCurDir","text":"C:\\velt"},
    {"name":"setActivexParams","raise":{"source":"sin folder","description":null}}
  ])");
  struct Case {
    const char* what;
    const wchar_t* name;
    std::vector<std::string> args;
    const char* want;
  };
  // Worked date: 2024-02-29 is day 45351 after 1899-12-30, and 13:45:00.25 is 49500.25 s out of
  // 86400 s, about 0.572919560. The -06:00 offset is dropped. For 1899-12-29 06:00, -1.25 means
  // one day back, with the 0.25 still counting forward into that day.
  const Case cases[] = {
      {"exec3 by class and method", L"exec3", {"Auth", "login", "<AuthRequest/>"}, "text [OK]"},
      {"a param that matches", L"exec3", {"Arts", "List", "p1"}, "text [uno]"},
      {"a param that does not: the next entry", L"exec3", {"Arts", "List", "p2"}, "text [otro]"},
      {"class names are case-sensitive", L"exec3", {"arts", "List", "p1"}, "empty"},
      {"UTF-8 text as UTF-16", L"exec3", {"T", "utf8", ""}, "text [Año ñ € 𝄞]"},
      {"an empty text", L"exec3", {"T", "empty-text", ""}, "text []"},
      {"bool true", L"exec3", {"T", "bool", ""}, "bool true"},
      {"bool false", L"exec3", {"T", "false", ""}, "bool 0"},
      {"int", L"exec3", {"T", "int", ""}, "i4 -2147483648"},
      {"double", L"exec3", {"T", "double", ""}, "r8 2.5"},
      {"float", L"exec3", {"T", "float", ""}, "r4 0.100000001"},
      {"null", L"exec3", {"T", "null", ""}, "null"},
      {"empty", L"exec3", {"T", "empty", ""}, "empty"},
      // The wall-clock time as written: a DATE has no offset.
      {"date: its wall-clock time", L"exec3", {"T", "date", ""}, "date 45351.572919560"},
      {"date before 1899-12-30", L"exec3", {"T", "old date", ""}, "date -1.250000000"},
      {"raise with texts", L"exec3", {"T", "raise", ""}, "raise [ No existe, detalle ] [d]"},
      {"raise without texts", L"exec3", {"T", "raise null", ""}, "raise <null> <null>"},
      {"raise with empty texts", L"exec3", {"T", "raise empty", ""}, "raise [] []"},
      {"delay_ms", L"exec3", {"T", "slow", ""}, "text [late]"},
      {"no entry matches", L"exec3", {"T", "no such entry", ""}, "empty"},
      {"a call by name", L"getCurDir", {}, "text [C:\\velt]"},
      {"a by-name raise", L"setActivexParams", {"a", "b"}, "raise [sin folder] <null>"},
      {"a by-name call without entry", L"fallar", {}, "empty"},
  };
  // Every case is checked even after a failure, so one run reports all mismatches.
  for (const Case& c : cases) {
    check_equal(call(d, c.name, c.args), c.want, std::string("answer: ") + c.what);
  }

  // A script that is not JSON answers as an empty one.
  script.write(R"([{"class":"Auth","method":"login","text":"OK"})");
  check_equal(exec3(d, "Auth", "login", ""), "empty", "a malformed script answers nothing");
}

// Invokes dispatch id `id` with these arguments (given last to first, as COM wants them).
HRESULT raw_invoke(IDispatch* d, DISPID id, std::vector<VARIANT> args, UINT named = 0,
                   REFIID iid = IID_NULL, UINT* bad_arg = nullptr, WORD flags = DISPATCH_METHOD) {
  // When `named` is nonzero, the one named slot claims DISPID 0, only to see named arguments
  // refused.
  DISPID named_ids[1] = {0};
  DISPPARAMS params{args.data(), named ? named_ids : nullptr, static_cast<UINT>(args.size()),
                    named};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  // The VARIANTs in args are bitwise copies and are not cleared here, so their strings still
  // belong to the caller. The answer and exception are freed through describe, and only the
  // HRESULT comes back.
  const HRESULT hr =
      d->Invoke(id, iid, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, bad_arg);
  describe(hr, result, excep);
  return hr;
}

// The caller owns the string in the result and must clear it.
VARIANT text_arg(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

void invoke_failures(IDispatch* d, const Script& script) {
  // The method is named "7" so that the VT_I4 argument 7 below, taken as text, finds this entry.
  script.write(R"([{"class":"A","method":"7","text":"seven"}])");
  const VARIANT a = text_arg(L"A"), b = text_arg(L"B");
  VARIANT null_arg;
  VariantInit(&null_arg);
  V_VT(&null_arg) = VT_NULL;
  UINT bad_arg = 99;
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  };
  // A braced list evaluates its elements in order, so the calls run top to bottom. The first {b,
  // a} passes two arguments to exec3, which takes three. A property get on getCurDir is expected
  // to work like a method call.
  const Case cases[] = {
      {"an unknown dispatch id", raw_invoke(d, 99, {}), DISP_E_MEMBERNOTFOUND},
      {"too few arguments", raw_invoke(d, 1, {b, a}), DISP_E_BADPARAMCOUNT},
      {"arguments to a method without", raw_invoke(d, 3, {a}), DISP_E_BADPARAMCOUNT},
      {"a named argument", raw_invoke(d, 3, {a}, 1), DISP_E_NONAMEDARGS},
      {"an interface id", raw_invoke(d, 3, {}, 0, IID_IDispatch), DISP_E_UNKNOWNINTERFACE},
      {"a property put", raw_invoke(d, 3, {}, 0, IID_NULL, nullptr, DISPATCH_PROPERTYPUT),
       DISP_E_MEMBERNOTFOUND},
      {"a property get", raw_invoke(d, 3, {}, 0, IID_NULL, nullptr, DISPATCH_PROPERTYGET), S_OK},
      {"a null argument", raw_invoke(d, 1, {a, null_arg, a}, 0, IID_NULL, &bad_arg),
       DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) check(c.got == c.want, c.what, hex(c.got) + " want " + hex(c.want));
  // bad_arg is an index into rgvarg, which runs last to first. Index 1 is the middle argument, the
  // method.
  check(bad_arg == 1, "the argument that could not be a text is named", std::to_string(bad_arg));

  // Arguments of other types and by reference are taken as their text.
  BSTR by_ref = SysAllocString(L"A");
  VARIANT ref_arg, number;
  VariantInit(&ref_arg);
  V_VT(&ref_arg) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&ref_arg) = &by_ref;
  VariantInit(&number);
  V_VT(&number) = VT_I4;
  V_I4(&number) = 7;
  // rgvarg is last to first: a is the param, the number 7 is the method, and the by-reference "A"
  // is the class.
  VARIANT args[3] = {a, number, ref_arg};  // param, method, class
  DISPPARAMS params{args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  const HRESULT hr = d->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               &excep, nullptr);
  check_equal(describe(hr, result, excep), "text [seven]", "arguments that are not texts");
  // The by-reference string belongs to this function, not to the VARIANT, so it is freed directly
  // and args is not cleared.
  SysFreeString(by_ref);
  // a and b were shared by bitwise copies in raw_invoke and args, none of which free them, so this
  // is their only release. The const_cast undoes their const declaration.
  VariantClear(const_cast<VARIANT*>(&a));
  VariantClear(const_cast<VARIANT*>(&b));

  // No place for the answer or the exception: the call still succeeds or fails as it should.
  script.write(R"([{"name":"getCurDir","text":"x"},{"name":"fallar","raise":{"source":"s"}}])");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A null result pointer, exception pointer and argument-error pointer, plus locale 0, must still
  // give the call's own HRESULT.
  check(d->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr) == S_OK,
        "an answer nobody wants");
  check(d->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr) ==
            DISP_E_EXCEPTION,
        "an exception nobody reads");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void creation_and_journal(const Script& script) {
  // With fail_create set, creation must fail with REGDB_E_CLASSNOTREG and write no journal line.
  script.write("[]", /*fail_create=*/true);
  script.clear_journal();
  HRESULT hr = S_OK;
  IDispatch* refused = create(hr);
  check(refused == nullptr && hr == REGDB_E_CLASSNOTREG, "fail_create refuses the instance",
        hex(hr));
  check(script.journal().empty(), "a refused creation is not journaled");

  script.write(R"([{"class":"Auth","method":"login","text":"OK"}])");
  IDispatch* d = create(hr);
  if (!d) {
    check(false, "creation", hex(hr));
    return;
  }
  exec3(d, "Auth", "login", "<Folder>C:\\Año</Folder>");
  d->AddRef();
  // Release returns the new count. After AddRef raised it to 2, a return of 1 shows the count had
  // been exactly 1 after creation and is still above zero.
  check(d->Release() == 1, "a reference held keeps the instance");
  d->Release();
  const auto lines = script.journal();
  const std::string all = lines.empty() ? "" : lines.front() + " ...";
  // Expected lines, in order: create, the one exec3 call, and release on the last Release. The
  // detail shows only the first line.
  check(lines.size() == 3, "three journal lines", std::to_string(lines.size()) + ": " + all);
  if (lines.size() != 3) return;
  // The prefix up to the first comma, such as {"instance": followed by a number, is taken from the
  // create line and must begin every line of the same instance.
  const std::string instance = lines[0].substr(0, lines[0].find(','));
  check(contains(instance, R"({"instance":)"), "the journal numbers the instance", lines[0]);
  check_equal(lines[0], instance + R"(,"event":"create"})", "journal: create");
  // In the expected line, the path's backslash appears as the JSON escape \\, and Año is compared
  // as UTF-8 bytes.
  check_equal(
      lines[1],
      instance +
          R"(,"event":"call","name":"exec3","args":["Auth","login","<Folder>C:\\Año</Folder>"]})",
      "journal: call with its texts in UTF-8");
  check_equal(lines[2], instance + R"(,"event":"release"})", "journal: release at the last one");

  // A journal named by its full path lands there, not beside the script.
  const fs::path elsewhere = script.folder() / "elsewhere";
  fs::create_directories(elsewhere);
  std::string escaped;
  // Doubles each backslash so the path is valid inside a JSON string; C:\a\j.jsonl becomes
  // C:\\a\\j.jsonl.
  for (const char c : (elsewhere / "j.jsonl").string()) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  // write_text is used because write always names the relative journal. This script has no
  // fail_create key.
  script.write_text(R"({"journal":")" + escaped + R"(","answers":[]})");
  // The earlier instance is already released, so reusing d leaks nothing; one create and release
  // is enough to produce the first line.
  d = create(hr);
  if (d) d->Release();
  std::ifstream absolute(elsewhere / "j.jsonl");
  std::string first;
  std::getline(absolute, first);
  check(contains(first, R"("event":"create")"), "a journal by its full path",
        (elsewhere / "j.jsonl").string());
}

void threads(const Script& script) {
  constexpr int kThreads = 8, kCalls = 40;
  std::string answers = "[";
  // Each thread t gets its own param and expected text, for example param "3" answering "answer
  // 3", so an answer crossing threads is counted as wrong.
  for (int t = 0; t < kThreads; ++t) {
    answers += std::string(t ? "," : "") + R"({"class":"E","method":"M","param":")" +
               std::to_string(t) + R"(","text":"answer )" + std::to_string(t) + "\"}";
  }
  script.write(answers + "]");
  script.clear_journal();
  HRESULT hr = S_OK;
  IDispatch* d = create(hr);
  if (!d) {
    check(false, "creation for the threads", hex(hr));
    return;
  }
  // One counter per thread means no two threads write the same element.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Each worker joins the multithreaded apartment, as main did, so the same interface pointer
      // is called from every thread without marshaling.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kCalls; ++i) {
        if (exec3(d, "E", "M", std::to_string(t)) != "text [answer " + std::to_string(t) + "]") {
          ++wrong[t];
        }
      }
      CoUninitialize();
    });
  }
  // All workers are joined before the instance is released, so no call outlives it.
  for (auto& w : workers) w.join();
  d->Release();
  int total_wrong = 0;
  for (int w : wrong) total_wrong += w;
  check(total_wrong == 0, "one instance answers many threads at once",
        std::to_string(total_wrong) + " wrong answers");
  const auto lines = script.journal();
  size_t calls = 0, whole = 0;
  for (const auto& line : lines) {
    if (contains(line, R"("event":"call")")) ++calls;
    // A line counts as whole only if it begins with { and ends with }. Interleaved writes from
    // several threads would break that.
    if (!line.empty() && line.front() == '{' && line.back() == '}') ++whole;
  }
  // 8 threads times 40 calls must give exactly 320 call lines, and every line must be whole.
  check(calls == size_t{kThreads} * kCalls && whole == lines.size(),
        "concurrent calls journal whole lines",
        std::to_string(calls) + " calls, " + std::to_string(whole) + "/" +
            std::to_string(lines.size()) + " whole");
}

template <typename Function>
Function entry(HMODULE library, const char* name) {
  // Through the one function type that converts to every other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The library's exports as COM and regsvr32 find them, and what they do.
void exports() {
  wchar_t path[1024] = {};
  DWORD size = sizeof path - sizeof(wchar_t);
  // Loads the very file named by the registration, so the exports tested are the ones COM uses.
  RegGetValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, RRF_RT_REG_SZ, nullptr, path, &size);
  HMODULE library = LoadLibraryW(path);
  if (!library) {
    check(false, "the library loads", utf8(path, wcslen(path)));
    return;
  }
  using Plain = HRESULT(STDAPICALLTYPE*)();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto can_unload = entry<Plain>(library, "DllCanUnloadNow");
  auto get_class = entry<GetClassObject>(library, "DllGetClassObject");
  auto reg = entry<Plain>(library, "DllRegisterServer");
  auto unreg = entry<Plain>(library, "DllUnregisterServer");
  check(can_unload && get_class && reg && unreg, "the four entry points by their plain names");
  if (!(can_unload && get_class && reg && unreg)) return;

  IClassFactory* factory = nullptr;
  void* other = nullptr;
  // Asking for a class id that is not the component's must give CLASS_E_CLASSNOTAVAILABLE and must
  // null the out pointer.
  check(get_class(IID_IDispatch, IID_IClassFactory, &other) == CLASS_E_CLASSNOTAVAILABLE &&
            other == nullptr,
        "another class is not served");
  // Earlier tests have released all their instances, so nothing should be keeping the library
  // loaded.
  check(can_unload() == S_OK, "nothing in use: the library may unload");
  check(get_class(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK,
        "the class factory");
  if (factory) {
    check(can_unload() == S_FALSE, "a factory held keeps the library");
    IUnknown* outer = factory;
    void* aggregated = nullptr;
    // Any non-null outer unknown must be refused; the factory itself serves as one.
    check(factory->CreateInstance(outer, IID_IUnknown, &aggregated) == CLASS_E_NOAGGREGATION,
          "no aggregation");
    IDispatch* d = nullptr;
    const HRESULT hr =
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d));
    // The factory is released before the check, so only the instance is left to keep the library.
    factory->Release();
    check(hr == S_OK && d && can_unload() == S_FALSE, "an instance held keeps the library");
    if (d) d->Release();
    check(can_unload() == S_OK, "all released: the library may unload");
  }

  // Unregistering leaves a program identifier that another class has taken since.
  CLSID class_id{};
  check(unreg() == S_OK, "unregister");
  // Once unregistered, the identifier must not resolve. Calling unregister again must also
  // succeed.
  check(CLSIDFromProgID(L"zazude2.backend", &class_id) == CO_E_CLASSSTRING,
        "unregistered: the program identifier is gone");
  check(unreg() == S_OK, "unregistering twice");
  check(reg() == S_OK && CLSIDFromProgID(L"zazude2.backend", &class_id) == S_OK &&
            IsEqualCLSID(class_id, kClassId),
        "registered again");
  const std::wstring other_class = L"{00000000-0000-0000-0000-00000000F00D}";
  // The size is in bytes and includes the terminator.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProgIdKey, nullptr, REG_SZ, other_class.c_str(),
                  static_cast<DWORD>((other_class.size() + 1) * sizeof(wchar_t)));
  unreg();
  wchar_t kept[64] = {};
  size = sizeof kept - sizeof(wchar_t);
  RegGetValueW(HKEY_LOCAL_MACHINE, kProgIdKey, nullptr, RRF_RT_REG_SZ, nullptr, kept, &size);
  check(other_class == kept, "another class's program identifier is kept",
        utf8(kept, wcslen(kept)));
  // Registers once more so the machine is left registered for later runs.
  check(reg() == S_OK, "registered again at the end");
  // Balances the LoadLibraryW above.
  FreeLibrary(library);
}

}  // namespace

int main() {
  // The main thread joins the multithreaded apartment, which the thread test's workers join as
  // well.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The block ends the Script, deleting its folder, before COM is uninitialized and the total is
    // printed.
    Script script;
    // An empty script exists before the first creation.
    script.write("[]");
    // The order matters: names, answers and invoke_failures share one instance and use dispatch
    // ids by number, while exports runs last because it unregisters and registers the library
    // again.
    registration();
    HRESULT hr = S_OK;
    IDispatch* d = create(hr);
    check(d != nullptr, "CoCreateInstance through the program identifier", hex(hr));
    if (d) {
      names(d);
      answers(d, script);
      invoke_failures(d, script);
      d->Release();
    }
    creation_and_journal(script);
    threads(script);
    exports();
  }
  CoUninitialize();
  std::printf("%s scripted COM: %d failure(s)\n", failures ? "FAIL" : "PASS", failures);
  return failures ? 1 : 0;
}
