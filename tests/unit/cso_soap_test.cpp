// The loyalty service transport: the envelope bytes, the endpoint selection,
// and what reaches the service and the log file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "especiales/cso/auth.h"
#include "especiales/cso/promos.h"
#include "especiales/cso/soap.h"
#include "pkg/httpclient/answer_budget.h"
#include "support/fake_http_server.h"
#include "support/result_value.h"
#include "support/temp_log.h"

namespace velt::cso {

using testing::value_of;
namespace {

// Every request body and the settings use this namespace; the SOAPAction header is expected to be
// this namespace followed directly by the method name.
constexpr char kNamespace[] = "http://tempuri.org/";
// This is only the prefix of the log line written when an exchange fails before any answer
// arrives. The tests count or search for the prefix, since the text after the colon is not fixed
// here.
constexpr char kSendFailure[] = "Soap.CallWsNadro() Error al realizar la solicitud HTTP: ";

// The user carries an ampersand and angle brackets so the envelope test can see them escaped. The
// empty password shows that an empty field still becomes an open and close tag pair.
LoginNadro sample_login() {
  LoginNadro login;
  login.Xmlns = kNamespace;
  login.Usuario = "farm&cia";
  login.Password = "";
  login.CodigoCadena = "C<1>";
  login.CodigoSucursal = "S9";
  return login;
}

// Compares the whole envelope byte for byte. There is no XML declaration before the root, and each
// nesting level adds one space of indent. Elements are separated by newlines but none follows the
// closing root tag, and text is escaped as entities.
TEST(CsoEnvelope, LoginIsIndentedOneSpacePerLevelWithoutDeclaration) {
  const std::string expected =
      "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      " <soap:Body>\n"
      "  <Login xmlns=\"http://tempuri.org/\">\n"
      "   <Usuario>farm&amp;cia</Usuario>\n"
      "   <Password></Password>\n"
      "   <CodigoCadena>C&lt;1&gt;</CodigoCadena>\n"
      "   <CodigoSucursal>S9</CodigoSucursal>\n"
      "  </Login>\n"
      " </soap:Body>\n"
      "</soap:Envelope>";
  EXPECT_EQ(value_of(envelope_xml(sample_login())), expected);
}

// A field that is itself a struct becomes a lowercase "request" element one level deeper, with its
// own fields indented one more space. Only this fragment is searched for, so the rest of the
// envelope is not checked again here.
TEST(CsoEnvelope, NestedRequestOfPromotionsGoesOneLevelDeeper) {
  GetPromocionesEspeciales body;
  body.Xmlns = kNamespace;
  body.Request = {"u", "p", "c"};
  const auto xml = envelope_xml(body);
  // Stops the test on failure so that value() below is never read from a failed result.
  ASSERT_TRUE(xml);
  EXPECT_NE(xml.value().find("  <GetPromocionesEspeciales xmlns=\"http://tempuri.org/\">\n"
                             "   <request>\n"
                             "    <Usuario>u</Usuario>\n"
                             "    <Password>p</Password>\n"
                             "    <CodigoCadena>c</CodigoCadena>\n"
                             "   </request>\n"
                             "  </GetPromocionesEspeciales>\n"),
            std::string::npos)
      << xml.value();
}

// Selector "1" takes the test host over plain http, keeping its port, and adds the test path.
// Selector "2" takes the production host over https. Any other selector gives no address,
// including "12", " 1" and the empty one. An empty host for the chosen selector gives no address
// either.
TEST(CsoEndpoint, SelectorAndHostsGiveTheAddress) {
  struct Case {
    const char* num_url;
    const char* pruebas;
    const char* produccion;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"1", "t.example:81", "p.example",
       "http://t.example:81/nadro_pruebas/WSRerirovedodezeve.asmx"},
      {"2", "t.example", "p.example", "https://p.example/WSRerirovedodEzeve.asmx"},
      {"", "t.example", "p.example", std::nullopt},
      {"12", "t.example", "p.example", std::nullopt},
      {"3", "t.example", "p.example", std::nullopt},
      {" 1", "t.example", "p.example", std::nullopt},
      {"1", "", "p.example", std::nullopt},
      {"2", "t.example", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each lookup is compared with an optional, so a failed lookup must match nullopt. The trailer
    // names the selector so a failing row can be told apart.
    EXPECT_EQ(value_of(endpoint_for(c.num_url, c.pruebas, c.produccion)), c.expected)
        << "NumUrl \"" << c.num_url << "\"";
  }
}

// An exchange's answer text, or nothing when it failed.
std::optional<std::string> text_of(const Result<Answer>& answer) {
  if (!answer) return std::nullopt;
  return answer.value().text;
}

// A fake loyalty service on 127.0.0.1 behind both configured hosts.
class CsoTransport : public ::testing::Test {
 protected:
  // Both hosts point at the same local fake, so whichever host a selector picks reaches it. The 5
  // second timeout stops a stuck exchange from holding up the suite.
  void SetUp() override {
    settings::Settings s;
    s.NadroNamespace = kNamespace;
    // service_ is a member, so it is constructed before SetUp runs and its port can be read here.
    s.NadroHostPruebas = "127.0.0.1:" + std::to_string(service_.port());
    s.NadroHostProduccion = s.NadroHostPruebas;
    s.NadroTimeoutSeconds = 5;
    settings::set(s);
  }
  // The budget of outside answers is the process's: a test that narrows it
  // leaves it as it found it.
  void TearDown() override { settings::set(settings::Settings{}); }

  // Tests read log_.text() to see what CallWsNadro wrote. Where one call's lines matter, they keep
  // only the text past an earlier snapshot of it.
  testing::TempLog log_;
  testing::FakeHttpServer service_;
};

// The exchange is a POST to the test path of selector "1" with the two SOAP headers. Its body is
// exactly the envelope built from the same login, sent unchanged.
TEST_F(CsoTransport, PostsTheEnvelopeWithSoapHeadersAndReturnsTheBody) {
  service_.set_handler([](const testing::RecordedRequest&) {
    return testing::FakeReply{200, "text/xml; charset=utf-8", "<answer/>", {}};
  });
  const LoginNadro login = sample_login();
  EXPECT_EQ(text_of(CallWsNadro("1", "Login", login)), "<answer/>");

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/nadro_pruebas/WSRerirovedodezeve.asmx");
  EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(r.header("SOAPAction"), "http://tempuri.org/Login");  // no quotes around it
  EXPECT_EQ(r.body, envelope_xml(login).value());
}

// A status of 500 is not a failed exchange: the fault text comes back as the answer, and nothing
// is logged under the transport's name.
TEST_F(CsoTransport, AFaultWithStatus500IsReturnedAsText) {
  const std::string fault =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>boom</faultstring>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  service_.set_handler([&](const testing::RecordedRequest&) {
    return testing::FakeReply{500, "text/xml; charset=utf-8", fault, {}};
  });
  EXPECT_EQ(text_of(CallWsNadro("1", "Login", sample_login())), fault);
  EXPECT_EQ(log_.text().find("Soap.CallWsNadro()"), std::string::npos);
}

TEST_F(CsoTransport, OnlySelectorOneReachesThePlainService) {
  service_.set_handler([](const testing::RecordedRequest&) {
    return testing::FakeReply{200, "text/xml", "<ok/>", {}};
  });
  // "2" speaks TLS to the (plain) fake: the handshake fails, so no request
  // is ever read by it; the others never connect at all.
  for (const char* num_url : {"2", "", "12", "3"}) {
    SCOPED_TRACE(num_url);
    // Each of these selectors must fail without a single request reaching the fake.
    EXPECT_EQ(text_of(CallWsNadro(num_url, "Login", sample_login())), std::nullopt);
    EXPECT_TRUE(service_.requests().empty());
  }
  // Every failed selector writes the send-failure prefix once, so the four selectors give four
  // lines. Each search restarts one byte past the last match.
  const std::string text = log_.text();
  size_t lines = 0;
  for (size_t at = text.find(kSendFailure); at != std::string::npos;
       at = text.find(kSendFailure, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << text;
}

// Clearing only the test host leaves selector "1" with no address. Nothing is sent, but the
// failure is logged like any failed send.
TEST_F(CsoTransport, AnEmptyTestHostSendsNothing) {
  settings::Settings s = settings::get();
  s.NadroHostPruebas.clear();
  settings::set(s);
  EXPECT_EQ(text_of(CallWsNadro("1", "Login", sample_login())), std::nullopt);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_NE(log_.text().find(kSendFailure), std::string::npos);
}

// The fake waits 3 seconds against a 1 second limit, so the exchange gives up and reports a send
// failure rather than an answer.
TEST_F(CsoTransport, RunningOutOfTimeIsASendFailure) {
  settings::Settings s = settings::get();
  s.NadroTimeoutSeconds = 1;
  settings::set(s);
  service_.set_handler([](const testing::RecordedRequest&) {
    return testing::FakeReply{200, "text/xml", "<late/>", std::chrono::seconds(3)};
  });
  EXPECT_EQ(text_of(CallWsNadro("1", "Login", sample_login())), std::nullopt);
  EXPECT_NE(log_.text().find(kSendFailure), std::string::npos) << log_.text();
}

TEST_F(CsoTransport, AnswersPastTheConfiguredSizeAreFailures) {
  struct Case {
    const char* name;
    long long max_bytes;  // 0: the setting left at its default
    size_t answer_bytes;
    const char* line;  // the one log line; empty: none
  };
  const std::vector<Case> cases = {
      {"at the bound", 100, 100, ""},
      {"one byte past it", 100, 101, "respuesta de más de 100 bytes"},
      {"the default bound", 0, 4 * 1024 * 1024 + 1, "respuesta de más de 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s = settings::get();
    // A zero in the table takes the bound from a freshly built Settings, so the third row follows
    // the default without repeating its value.
    s.NadroMaxAnswerBytes =
        c.max_bytes > 0 ? c.max_bytes : settings::Settings{}.NadroMaxAnswerBytes;
    settings::set(s);
    // An answer of exactly the bound comes back whole. With a bound of 100, 100 bytes are returned
    // unchanged, while 101 bytes give nullopt and the line "respuesta de más de 100 bytes".
    const std::string answer(c.answer_bytes, 'x');
    service_.reply_always({200, "text/xml", answer, {}});
    // The snapshot length lets substr keep only the lines this one call wrote.
    const std::string before = log_.text();
    const std::optional<std::string> got = text_of(CallWsNadro("1", "Login", sample_login()));
    const std::string logged = log_.text().substr(before.size());
    // An empty expected line marks success: the whole answer is returned and nothing is logged.
    if (*c.line == '\0') {
      EXPECT_EQ(got, answer);
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_EQ(got, std::nullopt);
      // A size failure is logged under the read-failure prefix, which differs from kSendFailure.
      // It is followed by the case's text and a newline.
      EXPECT_NE(logged.find(std::string("Soap.CallWsNadro() Error al leer la respuesta: ") +
                            c.line + "\n"),
                std::string::npos)
          << logged;
    }
  }
}

// The answers held at once share one budget: an answer is held from its
// first byte until its Answer is let go; one that would take the budget past
// its limit ends unread, and while the budget is spent a new exchange is
// refused before anything is sent.
TEST_F(CsoTransport, AnswersHeldAtOnceShareOneBudget) {
  settings::Settings s = settings::get();
  s.MaxOutsideAnswerBytesTotal = 1000;
  settings::set(s);
  // Each call swaps the fake's reply for one of the given size, then makes one exchange.
  auto answer_of = [this](size_t bytes) {
    service_.reply_always({200, "text/xml", std::string(bytes, 'x'), {}});
    return CallWsNadro("1", "Login", sample_login());
  };
  const std::string refused_line =
      "Soap.CallWsNadro() Solicitud no realizada o respuesta no leida: "
      "las respuestas de servicios externos en lectura ocupan ya los "
      "1000 bytes permitidos\n";

  Result<Answer> first = answer_of(600);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(httpclient::outside_answers().held(), 600u);

  // 600 held and 600 more would be 1200: read no further than that.
  std::string before = log_.text();
  Result<Answer> second = answer_of(600);
  ASSERT_FALSE(second.ok());
  // A refusal is reported as kTooManyRequests and logged with the budget's limit in bytes.
  EXPECT_TRUE(second.error().is(ErrorKind::kTooManyRequests));
  EXPECT_NE(log_.text().find(refused_line, before.size()), std::string::npos) << log_.text();
  // The refused answer gives back whatever it had taken, so only the first answer's 600 bytes stay
  // held.
  EXPECT_EQ(httpclient::outside_answers().held(), 600u);

  // 400 more fill the budget: the next exchange sends nothing at all.
  Result<Answer> third = answer_of(400);
  ASSERT_TRUE(third.ok());
  // The request list is cleared so the next check sees only what the refused exchange sent.
  service_.clear_requests();
  // With all 1000 bytes held, even a one-byte answer is refused before any request is made.
  EXPECT_TRUE(answer_of(1).error().is(ErrorKind::kTooManyRequests));
  EXPECT_TRUE(service_.requests().empty());

  // Letting an answer go gives its bytes back.
  first = Result<Answer>(Answer{});
  EXPECT_EQ(httpclient::outside_answers().held(), 400u);
  // 400 + 600 fits again. The temporary Result dies at the end of this statement, so held drops
  // back to 400 before third is let go.
  EXPECT_EQ(text_of(answer_of(600)), std::string(600, 'x'));
  third = Result<Answer>(Answer{});
  EXPECT_EQ(httpclient::outside_answers().held(), 0u);
}

// Credentials pass through one successful call and one failed call, and neither path may write
// them to the log.
TEST_F(CsoTransport, CredentialsNeverReachTheLogFile) {
  LoginNadro login = sample_login();
  login.Usuario = "usuario-secreto";
  login.Password = "clave-secreta";
  service_.set_handler([](const testing::RecordedRequest&) {
    return testing::FakeReply{200, "text/xml", "<ok/>", {}};
  });
  EXPECT_TRUE(CallWsNadro("1", "Login", login).ok());
  // "12" is no selector, so this call forces a send-failure line that could carry the request.
  EXPECT_FALSE(CallWsNadro("12", "Login", login).ok());
  const std::string text = log_.text();
  EXPECT_NE(text.find(kSendFailure), std::string::npos);
  EXPECT_EQ(text.find("clave-secreta"), std::string::npos) << text;
  EXPECT_EQ(text.find("usuario-secreto"), std::string::npos) << text;
}

}  // namespace
}  // namespace velt::cso
