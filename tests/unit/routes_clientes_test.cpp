// The customer routes and the customer type setting through the in-process
// route table and the scripted component: the exact component calls,
// answers and log lines, and the setting in the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "assembly/routes.h"
#include "net/serve_request.h"
#include "platform/registry.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

// The key the customer type is read from and written to; the read cases show the lookup also
// matches the root written as HKLM and the path in another letter case.
constexpr char kTipoKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2";
// The key that holds the server's own values; the concurrency test adds values here and checks
// that ApiPort and RootFolder survive every type write.
constexpr char kServerKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";

// Builds the search record the list routes must send; values go in unescaped, so callers pass
// already escaped text such as "JOSÉ P&amp;A".
std::string search_xml(const std::string& q, const std::string& limit, const std::string& offset) {
  return "<Search><Q>" + q + "</Q><Limit>" + limit + "</Limit><Offset>" + offset +
         "</Offset></Search>";
}

// The customer record with the given name and number, every other element
// empty.
std::string cliente_xml(const std::string& nombre, const std::string& numcli = "") {
  // The fourteen elements come in the fixed order that the all-fields create case spells out, and
  // values are inserted unescaped.
  return "<Cliente><NumCli>" + numcli + "</NumCli><Nombre>" + nombre +
         "</Nombre><Telefono></Telefono><Email></Email><Rfc></Rfc><IdRegimen></IdRegimen>"
         "<Calle></Calle><NumExt></NumExt><NumInt></NumInt><Colonia></Colonia><Ciudad></Ciudad>"
         "<Estado></Estado><CP></CP><Pais></Pais></Cliente>";
}

// Reads raw bytes so the CRLF line ends are compared exactly; a file that cannot be opened yields
// an empty string, which the concurrent reader counts as a bad file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts occurrences by resuming one character past each hit, so overlapping matches are counted;
// tests use it to require exactly one TIPOCLIENTE line.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Points the settings-file location at a file inside the scripted component's folder through
// VELT_REGISTRY and logs in once, so every test shares one token.
class ClientesRoutes : public RouteTableFixture {
 protected:
  void SetUp() override {
    RouteTableFixture::SetUp();
    // Keeps any earlier value so TearDown can put the environment back exactly as it was.
    if (const char* old = std::getenv("VELT_REGISTRY")) old_registry_ = old;
    // The file is not created here; tests that need content write it, and the token test checks
    // that it stays absent.
    reg_path_ = scripted_.folder() + "/registry.reg";
    ::setenv("VELT_REGISTRY", reg_path_.c_str(), 1);
    token_ = log_in();
  }
  // Restores the earlier variable, or removes it if there was none, before the base fixture tears
  // down.
  void TearDown() override {
    if (old_registry_) {
      ::setenv("VELT_REGISTRY", old_registry_->c_str(), 1);
    } else {
      ::unsetenv("VELT_REGISTRY");
    }
    RouteTableFixture::TearDown();
  }

  // Replaces the whole file; the temporary stream closes at the end of the statement, so the file
  // is complete before the next request reads it.
  void write_registry(const std::string& text) const {
    std::ofstream(reg_path_, std::ios::binary) << text;
  }
  // The server's own settings, in the file the customer type goes into.
  static std::string server_settings() {
    // CRLF line ends and a comment line; the write tests compare bytes, so a set must keep these
    // lines exactly.
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
           "\"ApiPort\"=\"8080\"\r\n"
           "; comentario\r\n"
           "\"RootFolder\"=\"/var/lib/velt\"\r\n";
  }
  // With no id it reads the type, and with an id it sets it; the id goes into the path as given,
  // so callers pass percent-encoded text such as "normal%20".
  Reply tipo_reply(const std::string& id = "") {
    return get(id.empty() ? "/api/v4/ventas/clientes/tipo" : "/api/v4/ventas/clientes/tipo/" + id,
               token_);
  }

  std::string reg_path_;
  std::string token_;
  // nullopt means VELT_REGISTRY was unset before the test.
  std::optional<std::string> old_registry_;
};

TEST_F(ClientesRoutes, EachRouteSendsItsCallAndAnswersItsRows) {
  // The attribute order is numcli, nombre, saldo, while the reply lists nombre, numcli, saldo and
  // turns saldo into the number 12.5.
  const std::string row = R"(<c numcli="7" nombre="JOSÉ" saldo="12.50"/>)";
  const std::string rows =
      R"({"result":[{"nombre":"JOSÉ","numcli":"7","saldo":12.5}],"error":null})";
  const std::string sin_nombre =
      R"j({"result":null,"error":"Nombre de Cliente requerido - (nombre)"})j";
  // Scripts one answer for the given operation; the brackets make it a sequence of one answer.
  auto answers = [&](const ops::Operation& op) { return "[" + rows_answer(op, row) + "]"; };
  // Cases with no answers and no call expect the component never to be called, as with the refused
  // creates.
  check_all(
      {
          {.name = "list without a query takes its defaults",
           .target = "/api/v4/ventas/clientes",
           .answers = answers(ops::kClientesList),
           .reply = rows,
           .call = Exec3Call{ops::kClientesList, search_xml("", "20", "0")}},
          {.name = "list upper-cases q and keeps present keys as given",
           .target = "/api/v4/ventas/clientes?q=jos%C3%A9%20p%26a&limit=&offset=diez",
           .answers = answers(ops::kClientesList),
           .reply = rows,
           .call = Exec3Call{ops::kClientesList, search_xml("JOSÉ P&amp;A", "", "diez")}},
          {.name = "the general search has its own default limit",
           .target = "/api/v4/ventas/clientes-search?q=ana",
           .answers = answers(ops::kClientesListAll),
           .reply = rows,
           .call = Exec3Call{ops::kClientesListAll, search_xml("ANA", "100", "0")}},
          {.name = "a customer is read by its number as bare text",
           .target = "/api/v4/ventas/clientes/7%3C",
           .answers = answers(ops::kClientesGet),
           .reply = rows,
           .call = Exec3Call{ops::kClientesGet, "7<"}},
          {.name = "a customer without rows is null",
           .target = "/api/v4/ventas/clientes/99",
           .answers = "[" + rows_answer(ops::kClientesGet, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kClientesGet, "99"}},
          {.name = "create sends all fourteen elements and answers 201",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .body = R"({"nombre":"ANA","extra":1})",
           .answers = answers(ops::kClientesCreate),
           .status = 201,
           .reply = rows,
           .call = Exec3Call{ops::kClientesCreate, cliente_xml("ANA")}},
          {.name = "create passes a given number and every field in its place",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .body = R"({"pais":"MX","cp":"1","estado":"E","ciudad":"C","colonia":"O","numint":"I",)"
                   R"("numext":"X","calle":"K","idregimen":"601","rfc":"R","email":"e@x",)"
                   R"("telefono":"T","nombre":"N","numcli":"40"})",
           .answers = answers(ops::kClientesCreate),
           .status = 201,
           .reply = rows,
           .call =
               Exec3Call{
                   ops::kClientesCreate,
                   "<Cliente><NumCli>40</NumCli><Nombre>N</Nombre><Telefono>T</Telefono>"
                   "<Email>e@x</Email><Rfc>R</Rfc><IdRegimen>601</IdRegimen><Calle>K</Calle>"
                   "<NumExt>X</NumExt><NumInt>I</NumInt><Colonia>O</Colonia><Ciudad>C</Ciudad>"
                   "<Estado>E</Estado><CP>1</CP><Pais>MX</Pais></Cliente>"}},
          {.name = "create without a name never reaches the component",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .body = R"({"rfc":"X","nombre":""})",
           .status = 400,
           .reply = sin_nombre},
          {.name = "create with a null body",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .body = "null",
           .status = 400,
           .reply = sin_nombre},
          {.name = "a body that does not bind",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .body = R"({"nombre":5})",
           .status = 400,
           .reply = R"({"result":null,"error":"json: cannot unmarshal number into field )"
                    R"(Cliente.nombre of type string"})"},
          {.name = "an empty body",
           .method = "POST",
           .target = "/api/v4/ventas/clientes",
           .status = 400,
           .reply = R"({"result":null,"error":"EOF"})"},
      },
      token_);
}

// An integer answer where rows of text are expected gives a 500 with an empty body, not the JSON
// envelope.
TEST_F(ClientesRoutes, AnAnswerThatIsNotTextIsAServerError) {
  answers("[" + exec_answer(ops::kClientesList, R"("int":4)") + "]");
  const Reply r = get("/api/v4/ventas/clientes", token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
}

TEST_F(ClientesRoutes, EveryRouteNeedsAToken) {
  check_need_token({{"GET", "/api/v4/ventas/clientes"},
                    {"GET", "/api/v4/ventas/clientes-search"},
                    {"GET", "/api/v4/ventas/clientes/1"},
                    {"POST", "/api/v4/ventas/clientes"},
                    {"GET", "/api/v4/ventas/clientes/tipo"},
                    {"GET", "/api/v4/ventas/clientes/tipo/normal"}});
  // The set route is among the rejected requests, yet the settings file is never created.
  EXPECT_FALSE(std::ifstream(reg_path_).good());  // nothing was written
}

TEST_F(ClientesRoutes, TheTypeIsReadFromTheSettingsFileOnEveryRequest) {
  struct Read {
    std::string name;
    // nullopt removes the file, so the no-file default is tested apart from an empty file.
    std::optional<std::string> file;  // nullopt: no file at all
    std::string answer;
  };
  // A blank line comes before the section header, the same layout the set route appends.
  const std::string key = "\r\n[HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2]\r\n";
  const std::vector<Read> reads = {
      {"no file", std::nullopt, "normal"},
      {"no key", server_settings(), "normal"},
      {"the key without the value", server_settings() + key, "normal"},
      {"an empty value", server_settings() + key + "\"TIPOCLIENTE\"=\"\"\r\n", "normal"},
      {"eventual", server_settings() + key + "\"TIPOCLIENTE\"=\"eventual\"\r\n", "eventual"},
      {"any text put there by hand, as it is",
       server_settings() + key + "\"tipocliente\"=\"Mayoreo \\\"A\\\"\"\r\n", R"(Mayoreo \"A\")"},
      {"abbreviated root and another case of the key",
       server_settings() +
           "\r\n[HKLM\\SOFTWARE\\velt\\rivodudidar2]\r\n\"TIPOCLIENTE\"=\"x<y\"\r\n",
       "x\\u003cy"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    // Each case starts from its own file only; removing a file that is absent is not an error.
    std::filesystem::remove(reg_path_);
    if (r.file) write_registry(*r.file);
    const Reply reply = tipo_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"result":")" + r.answer + R"(","error":null})");
    // The /clientes/tipo path must never be taken as a customer number by the /clientes/{id}
    // route.
    EXPECT_TRUE(recorded_calls().empty());  // "tipo" is the setting, never a customer
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(ClientesRoutes, SettingTheTypeWritesOneValueAndKeepsEveryOtherLine) {
  const std::string before = server_settings();
  write_registry(before);
  // The first set appends a new section after the existing text, because the file has no such key
  // yet.
  EXPECT_EQ(tipo_reply("eventual").body, R"({"result":"ok","error":null})");
  const std::string once = read_file(reg_path_);
  EXPECT_EQ(once, before +
                      "\r\n[HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2]\r\n"
                      "\"TIPOCLIENTE\"=\"eventual\"\r\n");
  EXPECT_EQ(tipo_reply().body, R"({"result":"eventual","error":null})");

  // A second write replaces the value in place.
  EXPECT_EQ(tipo_reply("normal").body, R"({"result":"ok","error":null})");
  const std::string twice = read_file(reg_path_);
  // The second set rewrites the existing line instead of adding another, so the name appears once.
  EXPECT_EQ(count(twice, "TIPOCLIENTE"), 1u);
  // Everything before the section is kept byte for byte, including the comment line.
  EXPECT_EQ(twice.substr(0, before.size()), before);
  EXPECT_EQ(tipo_reply().body, R"({"result":"normal","error":null})");
  EXPECT_TRUE(recorded_calls().empty());
  EXPECT_TRUE(log_lines().empty());

  // A change made by hand is seen without a restart.
  write_registry(before +
                 "\r\n[HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2]\r\n"
                 "\"TIPOCLIENTE\"=\"eventual\"\r\n");
  // The value is read from the file on each request, so an edit made by hand shows up at once.
  EXPECT_EQ(tipo_reply().body, R"({"result":"eventual","error":null})");
}

TEST_F(ClientesRoutes, OnlyNormalAndEventualAreStored) {
  write_registry(server_settings());
  // The refusals show the match is case-sensitive and not trimmed: "normal%20" decodes to "normal
  // " and is refused.
  for (const char* id : {"Eventual", "NORMAL", "mayoreo", "normal%20", "%20normal"}) {
    SCOPED_TRACE(id);
    const Reply r = tipo_reply(id);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(
        r.body,
        R"({"result":null,"error":"solo puede setear el tipo de cliente como 'normal' o 'eventual'"})");
    EXPECT_TRUE(log_lines().empty());
  }
  // A refused value leaves the file untouched.
  EXPECT_EQ(read_file(reg_path_), server_settings());
}

TEST_F(ClientesRoutes, AWriteThatFailsAnswersTheSystemsText) {
  // A path inside a folder that does not exist, so the write cannot even create its lock file.
  const std::string missing = scripted_.folder() + "/no-existe/registry.reg";
  ::setenv("VELT_REGISTRY", missing.c_str(), 1);
  const Reply r = tipo_reply("eventual");
  EXPECT_EQ(r.status, 400);
  // The write takes a lock file named after the settings path plus ".lock", and the system's error
  // text comes back as the answer.
  EXPECT_EQ(r.body, R"({"result":null,"error":"cannot lock )" + missing +
                        R"(.lock: No such file or directory"})");
  EXPECT_TRUE(log_lines().empty());
  // Reading a file that cannot be read is the default, not an error.
  EXPECT_EQ(tipo_reply().body, R"({"result":"normal","error":null})");
}

// Many requests at once, and other writers of the same file: every write
// lands whole, no other value is lost, and a reader never finds the file
// missing or half written.
TEST_F(ClientesRoutes, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  write_registry(server_settings());
  // Builds its own router and calls serve_request on it from every thread, so requests run at the
  // same time.
  auto router = http::InitRoutes();
  auto request = [&](const std::string& target) {
    return net::detail::serve_request(
        *router, net::Request::make("GET", target, {{"token", token_}}, {}, "127.0.0.1"));
  };

  // Six threads times eight writes gives 48 type writes that race with one another and with the
  // direct writer.
  constexpr int kThreads = 6;
  constexpr int kWrites = 8;
  std::atomic<bool> writing{true};
  std::atomic<int> bad_answers{0};
  std::atomic<int> bad_files{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Alternates by (t + i) % 2, for example t=1, i=0 gives "eventual", so neighbouring
        // threads write opposite values.
        const char* tipo = (t + i) % 2 ? "eventual" : "normal";
        const auto set = request(std::string("/api/v4/ventas/clientes/tipo/") + tipo);
        if (set.status != 200 || set.body != R"({"result":"ok","error":null})") ++bad_answers;
        // Another thread may write between this set and this read, so either value is accepted.
        const auto get = request("/api/v4/ventas/clientes/tipo");
        if (get.body != R"({"result":"normal","error":null})" &&
            get.body != R"({"result":"eventual","error":null})") {
          ++bad_answers;
        }
      }
    });
  }
  // Another writer of the same file, with values of its own.
  threads.emplace_back([&] {
    for (int i = 0; i < kWrites; ++i) {
      std::string error;
      const std::string name = "Otro" + std::to_string(i);
      if (!platform::Registry::set(reg_path_, kServerKey, name, name, error)) ++bad_files;
    }
  });
  // Samples the file until the writers finish; a missing or partial file fails the ApiPort or
  // prefix check, and a second TIPOCLIENTE line shows two writes overlapping.
  std::thread reader([&] {
    while (writing.load()) {
      const std::string text = read_file(reg_path_);
      const auto reg = platform::Registry::parse(text);
      if (reg.get(kServerKey, "ApiPort") != "8080" || count(text, "TIPOCLIENTE") > 1 ||
          text.substr(0, server_settings().size()) != server_settings()) {
        ++bad_files;
      }
    }
  });
  for (auto& t : threads) t.join();
  // The flag is cleared only after every writer has joined, so the reader covers the whole time
  // the writes run.
  writing = false;
  reader.join();

  EXPECT_EQ(bad_answers.load(), 0);
  EXPECT_EQ(bad_files.load(), 0);
  const std::string text = read_file(reg_path_);
  EXPECT_EQ(count(text, "TIPOCLIENTE"), 1u);
  const auto reg = platform::Registry::parse(text);
  const auto tipo = reg.get(kTipoKey, "TIPOCLIENTE");
  // The final value is whichever type write landed last, so either one is valid.
  EXPECT_TRUE(tipo == "normal" || tipo == "eventual") << text;
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(reg.get(kServerKey, "Otro" + std::to_string(i)), "Otro" + std::to_string(i));
  }
  EXPECT_EQ(reg.get(kServerKey, "RootFolder"), "/var/lib/velt");
}

}  // namespace
}  // namespace velt::testing
