#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/http_transport.h"

namespace velt::platform::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global set-up is not thread-safe; it runs once, before the first
// handle, and is never undone (handles may live until the process ends).
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer body as it arrives, refused past its bound or by the request's
// own admission.
struct BodySink {
  CURL* handle = nullptr;
  std::string body;
  std::uint64_t max = 0;  // zero: no bound
  const std::function<bool(std::uint64_t)>* admit = nullptr;
  bool too_large = false;
  bool refused = false;
  bool sized = false;  // the announced length was looked at
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink.max != 0 && n > sink.max - sink.body.size()) {
    // Anything but the count given ends the transfer: nothing more is read.
    sink.too_large = true;
    return 0;
  }
  if (*sink.admit && !(*sink.admit)(n)) {
    sink.refused = true;
    return 0;
  }
  if (!sink.sized) {
    // A body of announced length within the bound is kept in one block of
    // that length rather than in blocks that double as it grows.
    sink.sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0 && sink.max != 0 && static_cast<std::uint64_t>(announced) <= sink.max) {
      sink.body.reserve(static_cast<size_t>(announced));
    }
  }
  sink.body.append(data, n);
  return n;
}

std::string curl_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    std::string d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    text += ": " + d;
  }
  return text;
}

// Builds the header list. A header with an empty value needs curl's "Name;"
// form to be sent at all.
std::optional<std::string> build_headers(const Request& request, HeaderList& list) {
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    has_expect = has_expect || ascii::equal_fold(name, "Expect");
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return std::string("out of memory for headers");
    list.release();
    list.reset(grown);
  }
  // Without this curl waits for "100 Continue" before sending larger bodies,
  // which many services never send.
  if (!has_expect && request.method == "POST") {
    curl_slist* grown = curl_slist_append(list.get(), "Expect:");
    if (grown == nullptr) return std::string("out of memory for headers");
    list.release();
    list.reset(grown);
  }
  return std::nullopt;
}

// A failure after the status line arrived is a failure to read the body;
// running out of time always counts as not having got an answer.
Stage stage_of(CURLcode code, long status) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      return Stage::kBuild;
    case CURLE_OPERATION_TIMEDOUT:
      return Stage::kSend;
    default:
      return status != 0 ? Stage::kRead : Stage::kSend;
  }
}

}  // namespace

Answer perform(const Request& request) {
  global_init_once();
  Easy easy(curl_easy_init());
  if (!easy) return Answer::failure(Stage::kBuild, "cannot create a connection handle");
  CURL* h = easy.get();

  HeaderList headers;
  if (auto err = build_headers(request, headers)) return Answer::failure(Stage::kBuild, *err);

  BodySink sink;
  sink.handle = h;
  sink.max = request.max_body_bytes;
  sink.admit = &request.admit;
  char detail[CURL_ERROR_SIZE] = {};
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_WRITEFUNCTION, &append_body);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  if (sink.max != 0) {
    // An announced length past the bound is refused before any body arrives.
    opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max));
  }
  if (request.method == "POST") {
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    opt(CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  if (set != CURLE_OK) return Answer::failure(Stage::kBuild, curl_text(set, nullptr));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    Answer out = Answer::failure(Stage::kRead, "");
    out.body_too_large = true;
    return out;
  }
  if (sink.refused) {
    Answer out = Answer::failure(Stage::kRead, "");
    out.refused = true;
    return out;
  }
  if (code != CURLE_OK) return Answer::failure(stage_of(code, status), curl_text(code, detail));
  const char* effective = nullptr;
  const char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  Answer out;
  out.status = status;
  out.body = std::move(sink.body);
  out.sent_to = effective != nullptr ? effective : request.url;
  out.location = location != nullptr ? location : "";
  return out;
}

std::optional<Origin> origin_of(const std::string& url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ascii::to_lower(*scheme), ascii::to_lower(*host), *port};
}

}  // namespace velt::platform::http
