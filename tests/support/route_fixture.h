// Routes in-process: the real route table, middleware and request frame, the
// component loaded through the registry (the scripted one by default), no
// child process and no port. A feature's tests are then tables of request →
// component call → status and body → log line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "net/context.h"
#include "net/router.h"
#include "support/scripted.h"
#include "support/temp_log.h"

namespace velt::testing {

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;
};

// One component call as the scripted component's journal recorded it.
struct ComponentCallSeen {
  std::string name;               // "exec3", or the method invoked by name
  std::vector<std::string> args;  // for exec3: class, method, parameter
};

class RouteFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // The component the routes call and the root folder of its companies; the
  // scripted component and a fresh folder unless a fixture says otherwise.
  virtual platform::Registry component_registry() const { return scripted_.registry(); }
  virtual std::string prepare_root();
  void TearDown() override;

  // The settings in force for the routes; RootFolder is a fresh temporary
  // folder holding the company folder "EMP".
  settings::Settings& Settings() { return settings_; }
  void apply_settings();  // after changing Settings()
  const std::string& root() const { return root_; }
  std::string company_folder() const { return root_ + "/EMP"; }

  // The scripted component's "answers" array, as JSON text.
  void answers(const std::string& answers_json) { scripted_.set_answers(answers_json); }

  // A stored session for company EMP, user "1", warehouse "1", with its own
  // new instance of the component; `nadro_usr` non-empty gives it the
  // loyalty module. Returns its token.
  std::string log_in(const std::string& nadro_usr = "");
  // A token whose session the fixture ends at tear-down.
  void remember_token(const std::string& token) { tokens_.push_back(token); }

  Reply get(const std::string& target, const std::string& token = "");
  Reply post(const std::string& target, const std::string& body, const std::string& token = "");
  Reply put(const std::string& target, const std::string& body, const std::string& token = "");
  // From 127.0.0.1 unless the request names another client address.
  Reply send(net::Request request);

  // The route table the requests go to.
  const net::Router& route_table() const { return *router_; }

  // exec3 and by-name calls recorded by the scripted component since the
  // last request began.
  std::vector<ComponentCallSeen> recorded_calls() const;
  // Log-file lines written since the last request began, without their
  // date prefix.
  std::vector<std::string> log_lines() const;

 protected:
  ScriptedComponent scripted_;

 private:
  std::unique_ptr<TempLog> log_;
  std::shared_ptr<net::Router> router_;
  settings::Settings settings_;
  std::string root_;
  std::vector<std::string> tokens_;
  size_t journal_mark_ = 0;
  size_t log_mark_ = 0;
};

}  // namespace velt::testing
