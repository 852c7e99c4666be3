// The article routes and the price history through the in-process route
// table and the scripted component: the exact component calls, answers and
// log lines, and the article picture answered from the company's FOTOS
// folder and never from outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "pkg/xml/text_format.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the article and price-history routes through the route table against a scripted
// component. It checks the token requirement, the exact Exec3 call each route makes, the JSON
// reply, the status and the log line. The picture route has its own fixture: SetUp lays files into
// a FOTOS folder inside the session's company, and each request scripts an Arts/Get answer whose
// foto attribute names the file to send. Tests then check the type and date headers, conditional
// and range replies, plain 404s for anything that is not a readable file, and a logged refusal for
// any name resolving outside FOTOS. kSearch20 is the Search body a list request without query
// parameters is expected to send.
constexpr char kSearch20[] = "<Search><Q></Q><Limit>20</Limit><Offset>0</Offset></Search>";

class ArticulosRoutes : public RouteTableFixture {};

TEST_F(ArticulosRoutes, EveryRouteNeedsAToken) {
  // A request to any of these five targets without a token is expected to be refused before any
  // component call is made.
  check_need_token({{"GET", "/api/v4/inventario/articulos"},
                    {"GET", "/api/v4/inventario/articulo-search/A1"},
                    {"GET", "/api/v4/inventario/articulo/foto/A1"},
                    {"GET", "/api/v4/inventario/articulo/existencias/A1"},
                    {"GET", "/api/v4/historialprecios"}});
}

TEST_F(ArticulosRoutes, EachRouteMakesItsCallAndAnswersRows) {
  const std::string token = log_in();
  const std::string rows = R"(<a numart="A1" precio="12.50" existencia="7"/>)";
  const std::string row_json = R"([{"existencia":"7","numart":"A1","precio":12.5}])";
  // Each case scripts one answer, then expects the reply and the exact Exec3 call. In these rows
  // an attribute with a decimal point comes back as a number and one without stays text:
  // precio="12.50" becomes 12.5 but existencia="7" stays "7", and likewise "3.5" gives 3.5 while
  // "0" gives "0". Only the list query is upper-cased, so tuerca é becomes TUERCA É. Path keys
  // such as fe%2F01 arrive decoded as fe/01 and keep their case.
  check_all(
      {
          {.name = "a list without query sends the defaults",
           .target = "/api/v4/inventario/articulos",
           .answers = "[" + rows_answer(ops::kArtsList, rows) + "]",
           .reply = R"({"result":)" + row_json + R"(,"error":null})",
           .call = Exec3Call{ops::kArtsList, kSearch20}},
          {.name = "q is upper-cased, accents too; an empty limit stays empty",
           .target = "/api/v4/inventario/articulos?q=tuerca%20%C3%A9&limit=&offset=5",
           .answers = "[" + rows_answer(ops::kArtsList, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kArtsList,
                             "<Search><Q>TUERCA É</Q><Limit></Limit><Offset>5</Offset></Search>"}},
          {.name = "limit and offset pass unchecked",
           .target = "/api/v4/inventario/articulos?limit=abc&offset=-1",
           .answers = "[" + rows_answer(ops::kArtsList, rows) + "]",
           .reply = R"({"result":)" + row_json + R"(,"error":null})",
           .call = Exec3Call{ops::kArtsList,
                             "<Search><Q></Q><Limit>abc</Limit><Offset>-1</Offset></Search>"}},
          {.name = "an article's key is sent as it comes, not upper-cased",
           .target = "/api/v4/inventario/articulo-search/fe%2F01",
           .answers = "[" + rows_answer(ops::kArtsGet, rows) + "]",
           .reply = R"({"result":)" + row_json + R"(,"error":null})",
           .call = Exec3Call{ops::kArtsGet, "fe/01"}},
          {.name = "an article the ERP does not know is null, not 404",
           .target = "/api/v4/inventario/articulo-search/ZZ",
           .answers = "[" + rows_answer(ops::kArtsGet, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kArtsGet, "ZZ"}},
          {.name = "stock per warehouse, one row each",
           .target = "/api/v4/inventario/articulo/existencias/a1",
           .answers =
               "[" +
               rows_answer(ops::kArtsGetExistenciaArtAlmacenes,
                           R"(<e numalm="1" existencia="3.5"/><e numalm="2" existencia="0"/>)") +
               "]",
           .reply =
               R"({"result":[{"existencia":3.5,"numalm":"1"},{"existencia":"0","numalm":"2"}],"error":null})",
           .call = Exec3Call{ops::kArtsGetExistenciaArtAlmacenes, "a1"}},
          {.name = "the price history lists 100 by default",
           .target = "/api/v4/historialprecios?q=martillo",
           .answers =
               "[" + rows_answer(ops::kHistPrecList, R"(<h numart="A1" precio="9.90"/>)") + "]",
           .reply = R"({"result":[{"numart":"A1","precio":9.9}],"error":null})",
           .call =
               Exec3Call{ops::kHistPrecList,
                         "<Search><Q>MARTILLO</Q><Limit>100</Limit><Offset>0</Offset></Search>"}},
      },
      token);
}

// The picture is written by hand, so its failure is not the route kit's:
// the envelope and the log line all the same, not a file.
TEST_F(ArticulosRoutes, AFailedPictureCallAnswersTheEnvelopeNotAFile) {
  const std::string token = log_in();
  // Unlike the table routes, a failure of the picture route's Arts/Get call yields status 400. The
  // reply is the null-result envelope with the raised text, plus one log line naming
  // Articulos.GetImagen, and no file body.
  check({.name = "picture",
         .target = "/api/v4/inventario/articulo/foto/X9",
         .answers = "[" + RaiseAnswer(ops::kArtsGet, "No existe") + "]",
         .status = 400,
         .reply = R"({"result":null,"error":"No existe"})",
         .call = Exec3Call{ops::kArtsGet, "X9"},
         .log = "/api/v4/inventario/articulo/foto/X9 | Error Articulos.GetImagen(): No existe"},
        token);
}

TEST_F(ArticulosRoutes, AnAnswerThatIsNotTextIsAServerError) {
  const std::string token = log_in();
  for (const std::string target : {"/api/v4/inventario/articulos", "/api/v4/historialprecios",
                                   "/api/v4/inventario/articulo/foto/A1"}) {
    // One script holds a non-text answer (an int or a bool) for every operation that any of the
    // three targets calls, so whichever one the route asks for gets a non-text answer. Each
    // request is expected to end as 500 with an empty body.
    answers("[" + exec_answer(ops::kArtsList, R"("int":3)") + "," +
            exec_answer(ops::kHistPrecList, R"("int":3)") + "," +
            exec_answer(ops::kArtsGet, R"("bool":true)") + "]");
    const Reply r = get(target, token);
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

// The picture: a FOTOS folder in the session's company, a file outside it
// that must never be answered, and the article's "foto" as the script gives.
class FotoRoute : public RouteTableFixture {
 protected:
  // Runs after the base SetUp so that company_folder() exists. secreto.txt sits beside FOTOS, not
  // in it, and is the file that a name escaping FOTOS would reach.
  void SetUp() override {
    RouteTableFixture::SetUp();
    token_ = log_in();
    fotos_ = company_folder() + "/FOTOS";
    write(fotos_ + "/A1.jpg", "JPEG-BYTES");
    write(fotos_ + "/sub/B.png", "PNG-BYTES");
    write(fotos_ + "/nota.unaextension", "X");
    write(company_folder() + "/secreto.txt", "SECRETO");
  }

  // Creates any missing parent folders and writes the bytes. It then pins the modification time to
  // one fixed instant, so the Last-Modified and If-Modified-Since checks have a known value.
  static void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    // 2023-11-14 22:13:20 UTC
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{1700000000s}));
  }

  // The script's answer to Arts/Get: one row whose "foto" is `name`.
  static std::string foto_answer(const std::string& name) {
    std::string attr;
    // Escaping keeps names that hold quotes, ampersands or angle brackets inside the attribute, so
    // the route receives the name exactly as given.
    xml::append_escaped(attr, name);
    return "[" + rows_answer(ops::kArtsGet, "<a numart=\"A1\" foto=\"" + attr + "\"/>") + "]";
  }

  Reply get_foto(const std::string& name,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The request always targets article A1; the file name reaches the route only through the
    // scripted foto attribute. The token is appended after any headers the caller passes.
    answers(foto_answer(name));
    headers.emplace_back("token", token_);
    return send(net::Request::make("GET", "/api/v4/inventario/articulo/foto/A1", headers));
  }

  std::string token_;
  std::string fotos_;
};

TEST_F(FotoRoute, SendsTheFileNamedByTheArticleWithItsTypeAndDate) {
  // The content type follows the extension: .jpg gives image/jpeg and .png gives image/png. An
  // unknown extension still answers 200, with an empty type. A successful send writes no log line.
  const Reply r = get_foto("A1.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "JPEG-BYTES");
  EXPECT_EQ(r.content_type, "image/jpeg");
  EXPECT_EQ(r.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(recorded_calls()[0].args, (Exec3Call{ops::kArtsGet, "A1"}.args()));
  EXPECT_TRUE(log_lines().empty());

  const Reply png = get_foto("sub/B.png");
  EXPECT_EQ(png.body, "PNG-BYTES");
  EXPECT_EQ(png.content_type, "image/png");

  const Reply unknown = get_foto("nota.unaextension");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.content_type, "");
}

TEST_F(FotoRoute, HonoursConditionalAndRangeRequests) {
  // A date equal to the file's pinned time yields 304 with no body. bytes=0-3 takes the first four
  // of the ten bytes of JPEG-BYTES, so the body is JPEG and Content-Range ends in /10.
  const Reply current =
      get_foto("A1.jpg", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}});
  EXPECT_EQ(current.status, 304);
  EXPECT_EQ(current.body, "");

  const Reply part = get_foto("A1.jpg", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "JPEG");
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-3/10");
}

TEST_F(FotoRoute, NoFileToSendIsAPlainNotFound) {
  struct NotFound {
    std::string name;
    std::string answers;
  };
  // Every case here is expected to give the plain-text 404 with no log line, unlike names that
  // leave FOTOS, which also log. An empty name resolves to FOTOS itself, which is a folder. A foto
  // of 1.5 is typed as a number rather than text.
  const std::vector<NotFound> cases = {
      {"a file that does not exist", foto_answer("no-esta.jpg")},
      {"an empty name names the folder itself", foto_answer("")},
      {"a sub-folder", foto_answer("sub")},
      {"an article without rows", "[" + rows_answer(ops::kArtsGet, "") + "]"},
      {"a row without foto", "[" + rows_answer(ops::kArtsGet, R"(<a numart="A1"/>)") + "]"},
      {"a foto the rows typed as a number",
       "[" + rows_answer(ops::kArtsGet, R"(<a numart="A1" foto="1.5"/>)") + "]"},
      // Not a plain file: never opened, so a FIFO without a writer cannot
      // hold the request.
      {"a FIFO", foto_answer("tuberia.jpg")},
      // Names the system cannot hold name nothing.
      {"a name longer than a file name may be", foto_answer(std::string(6000, 'a') + ".jpg")},
      {"a path longer than a path may be", foto_answer([] {
         // Three thousand d/ segments make a relative path of 6005 characters.
         std::string deep;
         for (int i = 0; i < 3000; ++i) deep += "d/";
         return deep + "x.jpg";
       }())},
  };
  // The FIFO is made inside FOTOS before the loop so that the tuberia.jpg case resolves to it. The
  // test stops if the FIFO cannot be created.
  ASSERT_EQ(::mkfifo((fotos_ + "/tuberia.jpg").c_str(), 0644), 0);
  for (const NotFound& c : cases) {
    SCOPED_TRACE(c.name);
    answers(c.answers);
    const Reply r = get("/api/v4/inventario/articulo/foto/A1", token_);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found");
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(FotoRoute, ANameThatLeavesTheFotosFolderIsNeverServed) {
  // Three links are made inside FOTOS: one to a file outside it, one to the whole company folder,
  // and one whose target does not exist. The dangling roto.jpg gets the same refusal and log line
  // as the other two, not the plain 404 that a missing name gets.
  fs::create_symlink(company_folder() + "/secreto.txt", fotos_ + "/enlace.jpg");
  fs::create_symlink(company_folder(), fotos_ + "/empresa");
  fs::create_symlink(fotos_ + "/no-existe", fotos_ + "/roto.jpg");
  // Parent steps, an absolute path, a drive-letter prefix and backslash separators are all
  // refused. sub\\B.png is refused even though sub/B.png exists.
  const std::vector<std::string> names = {
      "../secreto.txt",      "sub/../../secreto.txt",
      "./../secreto.txt",    company_folder() + "/secreto.txt",
      "C:secreto.txt",       "..\\secreto.txt",
      "sub\\B.png",          "enlace.jpg",
      "empresa/secreto.txt", "roto.jpg",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Reply r = get_foto(name);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found");
    // Each refusal logs exactly one line, and that line ends with the name as the script gave it.
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "/api/v4/inventario/articulo/foto/A1 | Error Articulos.GetImagen(): "
                               "foto fuera de la carpeta FOTOS, no se envia: " +
                               name});
  }
  // What cleaning keeps inside is served.
  for (const std::string name : {"sub/../A1.jpg", ".//sub///B.png", "sub/./../A1.jpg"}) {
    SCOPED_TRACE(name);
    const Reply r = get_foto(name);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(log_lines().empty());
  }
}

}  // namespace
}  // namespace velt::testing
