/*
 * Checks how `resolve_component` turns a ProgID or braced CLSID into a loaded component API, using
 * registry text parsed from .reg export form, and which error code each failure gives. It also
 * checks that concurrent resolutions share one loaded library. The registry tests build only when
 * `VELT_SCRIPTED_COMPONENT` gives the path of a component library. The `hresult_message` table
 * runs in every build.
 */
#include "platform/component_loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velt::platform {
namespace {

#ifdef VELT_SCRIPTED_COMPONENT

// Both aliases in the registry text point at this class ID.
constexpr const char* kClsid = "{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}";

// A registry that knows the scripted component as "zazude2.backend", one class without a
// library entry, and one whose library is missing.
std::string registry_text() {
  // The scripted component's path is spliced in from the macro. The other entries cover a class
  // with no InprocServer32 key, a library path that does not exist, and a real shared library
  // (libm) that loads but does not provide the component API.
  return std::string("Windows Registry Editor Version 5.00\n\n") +
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]\n"
         "@=\"" +
         kClsid + "\"\n\n" +
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\other.alias\\CLSID]\n"
         "@=\"" +
         kClsid + "\"\n\n" + "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\" + kClsid +
         "\\InprocServer32]\n"
         "@=\"" VELT_SCRIPTED_COMPONENT
         "\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\nolib.class\\CLSID]\n"
         "@=\"{00000000-0000-0000-0000-000000000001}\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\missing.file\\CLSID]\n"
         "@=\"{00000000-0000-0000-0000-000000000002}\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000002}"
         "\\InprocServer32]\n"
         "@=\"/nonexistent/libnothing.so\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\not.a.component\\CLSID]\n"
         "@=\"{00000000-0000-0000-0000-000000000003}\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000003}"
         "\\InprocServer32]\n"
         "@=\"libm.so.6\"\n";
}

struct ResolveCase {
  const char* progid;
  velt_hresult expected;
  // Not checked when `expected` is a failure.
  const char* expected_clsid;  // on success
};

class ResolveComponent : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveComponent, FollowsTheRegistryAsComDoes) {
  const ResolveCase& c = GetParam();
  ComponentClass out;
  EXPECT_EQ(resolve_component(Registry::parse(registry_text()), c.progid, out), c.expected)
      << c.progid;
  if (c.expected == VELT_S_OK) {
    ASSERT_NE(out.api, nullptr);
    // A success must also hand back an API table whose ABI version matches the header's.
    EXPECT_EQ(out.api->abi_version, VELT_COMPONENT_ABI_VERSION);
    EXPECT_EQ(out.clsid, c.expected_clsid);
  } else {
    // On any failure `out.api` stays null.
    EXPECT_EQ(out.api, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, ResolveComponent,
    ::testing::Values(ResolveCase{"zazude2.backend", VELT_S_OK, kClsid},
                      ResolveCase{"ZAZUDE2.Backend", VELT_S_OK, kClsid},
                      ResolveCase{kClsid, VELT_S_OK, kClsid},
                      ResolveCase{"{5b1f0c2e-7a43-4c36-9e0f-2d8c1b6a9e11}", VELT_S_OK,
                                  "{5b1f0c2e-7a43-4c36-9e0f-2d8c1b6a9e11}"},
                      ResolveCase{"unknown.progid", VELT_CO_E_CLASSSTRING, ""},
                      ResolveCase{"", VELT_CO_E_CLASSSTRING, ""},
                      ResolveCase{"{not-a-clsid}", VELT_CO_E_CLASSSTRING, ""},
                      ResolveCase{"{00000000-0000-0000-0000-000000000009}",
                                  VELT_REGDB_E_CLASSNOTREG, ""},
                      ResolveCase{"nolib.class", VELT_REGDB_E_CLASSNOTREG, ""},
                      ResolveCase{"missing.file", VELT_REGDB_E_CLASSNOTREG, ""},
                      ResolveCase{"not.a.component", VELT_REGDB_E_CLASSNOTREG, ""}));

TEST(ComponentLoader, EmptyRegistryKnowsNoProgid) {
  ComponentClass out;
  // A default-constructed registry has no entries, so even the known ProgID is an unknown class
  // string.
  EXPECT_EQ(resolve_component(Registry{}, "zazude2.backend", out), VELT_CO_E_CLASSSTRING);
}

TEST(ComponentLoader, LoadsALibraryOnceFromEveryThread) {
  const Registry registry = Registry::parse(registry_text());
  const std::vector<std::string> names = {"zazude2.backend", "other.alias", kClsid};
  std::vector<const velt_component*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads cycle through two aliases and the CLSID, which all name the same class.
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      ComponentClass out;
      if (resolve_component(registry, names[i % names.size()], out) == VELT_S_OK) {
        seen[i] = out.api;
      }
    });
  }
  for (auto& t : threads) t.join();
  // One distinct pointer across all threads shows that the library was loaded once and its API
  // table is shared. The next check rules out a set holding only null.
  EXPECT_EQ(std::set<const velt_component*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen.front(), nullptr);
}

#endif  // VELT_SCRIPTED_COMPONENT

struct MessageCase {
  velt_hresult hr;
  const char* text;
};

class HresultMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HresultMessage, GivesTheWindowsEnglishText) {
  EXPECT_EQ(hresult_message(GetParam().hr), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    table, HresultMessage,
    ::testing::Values(
        MessageCase{VELT_CO_E_CLASSSTRING, "Invalid class string"},
        MessageCase{VELT_REGDB_E_CLASSNOTREG, "Class not registered"},
        MessageCase{VELT_E_NOINTERFACE, "No such interface supported"},
        MessageCase{VELT_DISP_E_UNKNOWNNAME, "Unknown name."},
        MessageCase{VELT_DISP_E_EXCEPTION, "Exception occurred."},
        MessageCase{VELT_DISP_E_MEMBERNOTFOUND, "Member not found."},
        MessageCase{VELT_E_FAIL, "Unspecified error"},
        MessageCase{static_cast<velt_hresult>(0x80020005), "Type mismatch."},
        MessageCase{static_cast<velt_hresult>(0x800401F8), "DLL for class not found"},
        MessageCase{static_cast<velt_hresult>(0x80040111),
                    "ClassFactory cannot supply requested class"},
        MessageCase{static_cast<velt_hresult>(0x80041234), "Unknown error 0x80041234"},
        MessageCase{static_cast<velt_hresult>(0x8004abcd), "Unknown error 0x8004ABCD"}));

}  // namespace
}  // namespace velt::platform
