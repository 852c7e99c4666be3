/*
 * Sets up a scripted component for in-process tests: the constructor makes a private temporary
 * folder, points VELT_COMPONENT_SCRIPT at the script.json inside it and writes an empty answer
 * list, and the destructor deletes the folder. set_answers rewrites the script through a temporary
 * file and a rename, and journal reads back the lines of journal.jsonl, the file the script names.
 * Free helpers build the JSON text of exec3 answers and journal arguments from an operation.
 */
#include "support/scripted.h"

#include <stdlib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

namespace velt::testing {

ScriptedComponent::ScriptedComponent() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velt-scripted-XXXXXX").string();
  folder_ = ::mkdtemp(tmpl.data());
  ::setenv("VELT_COMPONENT_SCRIPT", (folder_ + "/script.json").c_str(), 1);
  // Writes an empty answer list so the script exists before any call reads it.
  set_answers("[]");
}

ScriptedComponent::~ScriptedComponent() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void ScriptedComponent::set_answers(const std::string& answers_json, const std::string& extra) {
  const std::string tmp = folder_ + "/script.json.tmp";
  {
    std::ofstream out(tmp);
    // `extra` must be JSON members without a leading comma; e.g. `"fail_create":true` with "[]"
    // gives {"journal":"journal.jsonl","fail_create":true,"answers":[]}.
    out << "{\"journal\":\"journal.jsonl\"" << (extra.empty() ? "" : ",") << extra
        << ",\"answers\":" << answers_json << "}";
  }
  // The rename replaces the script in one step, so a reader sees either the old script or the new
  // one.
  std::filesystem::rename(tmp, folder_ + "/script.json");
}

std::vector<std::string> ScriptedComponent::journal() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/journal.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ScriptedComponent::registry_text(const std::string& library) {
  std::string escaped;
  for (char c : library) {
    // Backslash and double quote are escaped as .reg string data needs; e.g. a\b becomes a\\b.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]\r\n"
         "@=\"{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}"
         "\\InprocServer32]\r\n@=\"" +
         escaped + "\"\r\n";
}

platform::Registry ScriptedComponent::registry() const {
#ifdef VELT_SCRIPTED_COMPONENT
  // Without the macro the registry is empty, so nothing is registered.
  return platform::Registry::parse(registry_text(VELT_SCRIPTED_COMPONENT));
#else
  return platform::Registry{};
#endif
}

std::string exec_answer(const ops::Operation& op, const std::string& kind_and_value) {
  return "{\"class\":" + boost::json::serialize(boost::json::value(op.clase)) +
         ",\"method\":" + boost::json::serialize(boost::json::value(op.method)) + "," +
         kind_and_value + "}";
}

std::vector<std::vector<std::string>> args_of(const std::vector<Exec3Call>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const Exec3Call& call : calls) args.push_back(call.args());
  return args;
}

std::string journal_args(const Exec3Call& call) {
  boost::json::array args;
  for (const std::string& arg : call.args()) args.emplace_back(arg);
  return "\"args\":" + boost::json::serialize(args);
}

}  // namespace velt::testing
