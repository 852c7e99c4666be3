/*
 * Loads the demo ERP shared library once per process and wraps its entry table so tests can create
 * instances, call operations by name and read XML answers. component() opens the library with
 * dlopen and caches the table that the entry function returns. ErpInstance takes one instance in
 * its constructor and releases it in its destructor. call_by_name resolves a name to a dispid,
 * invokes it with string arguments, and copies the text answer and exception fields into a
 * CallResult. CallResult::rows parses that text with expat, turning the attributes of each
 * second-level element into one row.
 */
#include "erp_component.h"

#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace demo_erp_test {

const velt_component& component() {
  // The lambda runs on the first call only. If it throws, the static stays uninitialised and the
  // next call tries again. The library handle is kept nowhere else, so the table stays loaded for
  // the whole process.
  static const velt_component* component = [] {
    void* library = dlopen(VELT_DEMO_ERP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
    auto entry = reinterpret_cast<velt_component_entry_fn>(dlsym(library, VELT_COMPONENT_ENTRY));
    if (entry == nullptr) throw std::runtime_error("no component entry");
    return entry();
  }();
  return *component;
}

ErpInstance::ErpInstance() {
  velt_hresult status = component().create_instance("{demo}", &instance_);
  // A non-OK status throws, so every constructed ErpInstance holds an instance from
  // create_instance.
  if (status != VELT_S_OK) throw std::runtime_error("create_instance failed");
}

ErpInstance::~ErpInstance() {
  component().release(instance_);
}

CallResult ErpInstance::call_by_name(const std::string& name,
                                     const std::vector<std::string>& args) {
  CallResult result;
  int32_t dispid = 0;
  result.status = component().get_id_of_name(instance_, name.c_str(), &dispid);
  // A failed lookup returns with only status set, and invoke is never reached.
  if (result.status != VELT_S_OK) return result;
  std::vector<const char*> texts;
  // The pointers point into args, which outlives the invoke call below.
  for (const std::string& arg : args) texts.push_back(arg.c_str());
  velt_variant answer{};
  velt_excepinfo excep{};
  result.status = component().invoke(instance_, dispid, texts.data(),
                                     static_cast<uint32_t>(texts.size()), &answer, &excep);
  // Only a BSTR answer fills text; any other kind leaves it nullopt. Every string is copied out
  // before the clear calls run.
  if (answer.kind == VELT_VT_BSTR) result.text = answer.value.text;
  if (excep.source != nullptr) result.source = excep.source;
  if (excep.description != nullptr) result.description = excep.description;
  component().variant_clear(&answer);
  component().excepinfo_clear(&excep);
  return result;
}

bool ErpInstance::bind(const std::string& folder, const std::string& numuser) {
  // Binding counts only when both the name lookup and the invoke return VELT_S_OK.
  return call_by_name("setActivexParams", {folder, numuser}).ok();
}

namespace {

// depth counts the elements open at the moment; rows gets one map per element at depth 2.
struct RowParse {
  int depth = 0;
  std::vector<Row> rows;
};

void on_start(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* parse = static_cast<RowParse*>(data);
  // In <r><row a="1"><x/></row></r>, r is depth 1 and row is depth 2 and becomes {a: "1"}. x
  // reaches depth 3 and is skipped, but it is still counted so that on_end stays balanced.
  if (++parse->depth != 2) return;
  Row row;
  for (int i = 0; attributes[i] != nullptr; i += 2) row[attributes[i]] = attributes[i + 1];
  parse->rows.push_back(std::move(row));
}

void on_end(void* data, const XML_Char*) {
  --static_cast<RowParse*>(data)->depth;
}

}  // namespace

std::vector<Row> CallResult::rows() const {
  // A failed call or a non-text answer records a non-fatal failure and yields no rows.
  if (!ok() || !text) {
    ADD_FAILURE() << "no text answer; status " << status << " source " << source.value_or("");
    return {};
  }
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  RowParse parse;
  XML_SetUserData(parser.get(), &parse);
  XML_SetElementHandler(parser.get(), &on_start, &on_end);
  // The whole text is parsed in one final call. Malformed input records a failure but still
  // returns the rows gathered before the error.
  if (XML_Parse(parser.get(), text->data(), static_cast<int>(text->size()), XML_TRUE) !=
      XML_STATUS_OK) {
    ADD_FAILURE() << "answer is not XML: " << *text;
  }
  return parse.rows;
}

}  // namespace demo_erp_test
