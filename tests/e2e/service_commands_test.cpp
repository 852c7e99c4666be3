// The command words of the executable, run for real: each outcome goes to
// the log file beside the executable, and the exit status stays 0 (except
// for a server that cannot listen).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/http_client.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// A fake systemctl that records its arguments and fails when told to.
class ServiceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velt-units-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the string's own buffer, so each test gets a
    // folder of its own and tools_ takes the final name.
    tools_ = ::mkdtemp(tmpl.data());
    units_ = tools_ + "/units";
    fs::create_directories(units_);
    // The script appends each call's arguments as one line to the calls file, so a test can
    // compare the whole sequence of calls as text. It exits 5 with the not-found message on
    // standard error only while a file named fail exists in the folder.
    std::ofstream(tools_ + "/systemctl")
        << "#!/bin/sh\necho \"$@\" >> \"" << tools_ << "/calls\"\n"
        << "if [ -f \"" << tools_
        << "/fail\" ]; then echo \"Unit RivoDudidaR2.service not found.\" >&2;"
        << " exit 5; fi\nexit 0\n";
    // owner_all sets read, write and execute for the owner; without execute the path given in
    // VELT_SYSTEMCTL could not be run.
    fs::permissions(tools_ + "/systemctl", fs::perms::owner_all);
  }
  // remove_all also takes the units folder, the calls file and any fail file made during the test.
  void TearDown() override { fs::remove_all(tools_); }

  // Builds options for one run of the executable with the given words as its arguments; the
  // environment sends unit files and systemctl calls into this test's folder.
  ServerProcessOptions command(std::vector<std::string> words) {
    ServerProcessOptions o;
    o.arguments = std::move(words);
    // Command words end by themselves without serving, so the run must not wait for a listening
    // port.
    o.wait_until_listening = false;
    // Never taken for a systemd service, whatever runs the tests.
    o.environment = {{"VELT_SYSTEMD_UNIT_DIR", units_},
                     {"VELT_SYSTEMCTL", tools_ + "/systemctl"},
                     {"INVOCATION_ID", ""}};
    return o;
  }

  // Runs one command word to its end; returns the log file's text.
  std::string run(std::vector<std::string> words, int* status = nullptr) {
    ServerProcess p(command(std::move(words)));
    // An empty code means the process did not end within twenty seconds; the caller then sees
    // status -1.
    auto code = p.wait_for_exit(std::chrono::seconds(20));
    EXPECT_TRUE(code.has_value());
    if (status != nullptr) *status = code.value_or(-1);
    return p.log_text();
  }

  std::string tools_;
  std::string units_;
};

TEST_F(ServiceCommandsTest, UnknownWordsAndOtherCasesDoNothing) {
  // RUN and Install differ from run and install only by case, and runx by one added letter, so
  // only an exact word may act; status is not taken as a command either.
  for (const char* word : {"RUN", "Install", "status", "runx"}) {
    int status = -1;
    const std::string log = run({word}, &status);
    EXPECT_EQ(status, 0) << word;
    EXPECT_EQ(log.find("Servi"), std::string::npos) << word << ":\n" << log;
    EXPECT_EQ(log.find("VELT Server Iniciado"), std::string::npos) << word;
  }
  // No unit file and no calls file mean systemctl was never run for any of the four words.
  EXPECT_TRUE(fs::is_empty(units_));
  EXPECT_FALSE(fs::exists(tools_ + "/calls"));
}

TEST_F(ServiceCommandsTest, InstallWritesTheUnitOnceAndRefusesTheSecondTime) {
  std::string log = run({"install"});
  EXPECT_NE(log.find("Servcio \"Velt Server v2\" Instalado."), std::string::npos) << log;
  const std::string unit = read_text_file(units_ + "/RivoDudidaR2.service");
  EXPECT_NE(unit.find("Description=Servidor VELT Movil.\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("/velt-server\"\n"), std::string::npos) << unit;  // no arguments
  EXPECT_NE(unit.find("Environment=\"VELT_REGISTRY="), std::string::npos) << unit;
  // The script logs one line per call, so install must call daemon-reload before enable and make
  // no other call.
  EXPECT_EQ(read_text_file(tools_ + "/calls"), "daemon-reload\nenable RivoDudidaR2.service\n");

  // The second install has extra words after it and must refuse because the unit file already
  // exists; the log gives the unit's full path.
  log = run({"install", "ignored", "words"});
  EXPECT_NE(
      log.find("Error al instalar: the unit already exists: " + units_ + "/RivoDudidaR2.service"),
      std::string::npos)
      << log;
}

TEST_F(ServiceCommandsTest, StartStopAndRemoveReportEachOutcome) {
  run({"install"});
  EXPECT_NE(run({"start"}).find("Servicio \"Velt Server v2\" Iniciado."), std::string::npos);

  // Stop runs outside run() because its standard error is checked too, and run() returns only the
  // log text.
  ServerProcess stop(command({"stop"}));
  stop.wait_for_exit(std::chrono::seconds(20));
  const std::string log = stop.log_text();
  // A bar of seventy asterisks between two pipes must be logged before the stopped line.
  const auto stars = log.find("|" + std::string(70, '*') + "|");
  const auto stopped = log.find("Servicio \"Velt Server v2\" detenido.");
  ASSERT_NE(stars, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stars, stopped);
  EXPECT_NE(stop.stderr_text().find("Detenido!"), std::string::npos) << stop.stderr_text();

  // Remove deletes the unit file, so a second remove must report that the unit is not installed.
  EXPECT_NE(run({"remove"}).find("Servicio \"Velt Server v2\" Removido."), std::string::npos);
  EXPECT_FALSE(fs::exists(units_ + "/RivoDudidaR2.service"));
  EXPECT_NE(run({"remove"}).find("Error al Desinstalar: the unit is not installed"),
            std::string::npos);

  // From here on the script exits 5: start must still exit 0 and log systemctl's message with the
  // exit status appended.
  std::ofstream(tools_ + "/fail") << "";
  int status = -1;
  const std::string failed = run({"start"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(failed.find("Error al iniciar: Unit RivoDudidaR2.service not found. (exit status 5)"),
            std::string::npos)
      << failed;
  EXPECT_NE(run({"stop"}).find("Error al denetener: Unit RivoDudidaR2.service not found."),
            std::string::npos);
}

// nothing is not a command word, yet the run still creates veltx.log in its working folder and
// leaves it empty.
TEST_F(ServiceCommandsTest, VeltxLogIsCreatedEmptyInTheWorkingFolder) {
  ServerProcess p(command({"nothing"}));
  p.wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(fs::exists(p.folder() + "/veltx.log"));
  EXPECT_EQ(fs::file_size(p.folder() + "/veltx.log"), 0u);
}

TEST_F(ServiceCommandsTest, SettingsLinesSayWhereEachValueCameFrom) {
  ServerProcessOptions o = command({"nothing"});
  // With VELT_REGISTRY pointing at a file that does not exist, every value falls back to its
  // default, so no line may say DESDE REGISTRO.
  o.environment.emplace_back("VELT_REGISTRY", tools_ + "/missing.reg");
  ServerProcess absent(o);
  absent.wait_for_exit(std::chrono::seconds(20));
  const std::string log = absent.log_text();
  EXPECT_NE(log.find(" VELTROOT CARGADA DEFAULT /var/lib/velt\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("DESDE REGISTRO"), std::string::npos) << log;

  const std::string present = run({"nothing"});
  EXPECT_NE(present.find("VELTPORT CARGADA DESDE REGISTRO"), std::string::npos);
  const auto first = present.find("VELTROOT CARGADA DESDE REGISTRO");
  ASSERT_NE(first, std::string::npos);
  // Searching again from first + 1 requires VELTROOT to be logged from the registry at least
  // twice.
  EXPECT_NE(present.find("VELTROOT CARGADA DESDE REGISTRO", first + 1), std::string::npos);
  // Every line carries the prefix and the local date and time.
  EXPECT_TRUE(present.rfind("[VelServerV2]", 0) == 0) << present;
  // "[VelServerV2]" is 13 characters long, so these checks fall on the fifth and eleventh
  // characters after the prefix.
  EXPECT_EQ(present[13 + 4], '/');
  EXPECT_EQ(present[13 + 10], ' ');
}

TEST_F(ServiceCommandsTest, WithoutAWordItServesInTheConsoleUntilSigterm) {
  ServerProcessOptions o = command({});
  // With no word the process serves, so the start waits for its port before the request.
  o.wait_until_listening = true;
  ServerProcess p(o);
  EXPECT_EQ(HttpClient(p.port()).get("/api/v4/").status, 200);
  EXPECT_EQ(p.stop(), 0);  // SIGTERM ends the console run cleanly
  EXPECT_NE(p.stderr_text().find("En marcha"), std::string::npos) << p.stderr_text();
  EXPECT_NE(p.log_text().find("VELT Server Iniciado"), std::string::npos);
}

// A server that cannot serve where it was told, or cannot tell where it
// serves, ends at once with status 1 and a log line instead of leaving
// whoever waits for its port waiting.
TEST_F(ServiceCommandsTest, RunExitsWithStatusOneWhenItCannotListenOrReportItsPort) {
  // A listening socket on loopback holds a port, so the first case can tell the server to use a
  // port that is already taken.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // listen makes the port taken for real; a socket that is only bound could still be the target of
  // another bind on some systems.
  ASSERT_EQ(::listen(fd, 1), 0);
  // Binding to port 0 lets the system choose a free port; getsockname writes the chosen port back
  // into addr for the first case.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  struct Case {
    const char* what;
    Values server_values;
    Values environment;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"the port is taken",
       {{"ApiPort", std::to_string(ntohs(addr.sin_port))}},
       {},
       "Error al iniciar el servidor HTTP: "},
      {"the port file's folder does not exist",
       {},
       {{"VELT_PORT_FILE", tools_ + "/missing/port.txt"}},
       "Error al informar el puerto del servidor HTTP: cannot write " + tools_ +
           "/missing/port.txt.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcessOptions o = command({"run"});
    o.server_values = c.server_values;
    // The case's variables are added after those from command(), so the unit folder and systemctl
    // redirection stay in place.
    o.environment.insert(o.environment.end(), c.environment.begin(), c.environment.end());
    ServerProcess p(o);
    auto status = p.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(p.log_text().find(c.line), std::string::npos) << p.log_text();
    EXPECT_FALSE(fs::exists(p.port_file_path())) << "a port nobody serves was reported";
  }
}

}  // namespace
}  // namespace velt::testing
