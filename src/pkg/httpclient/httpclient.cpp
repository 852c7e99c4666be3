#include "pkg/httpclient/httpclient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velt::httpclient {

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
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer body as it arrives, refused past its bound.
struct BodySink {
  std::string body;
  std::uint64_t max = 0;  // zero: no bound
  bool too_large = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink.max != 0 && n > sink.max - sink.body.size()) {
    // Anything but the count given ends the transfer: nothing more is read.
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, n);
  return n;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool NamesEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Outcome Fail(Stage stage, std::string message) {
  return Outcome{Failure{stage, std::move(message)}, {}};
}

std::string CurlText(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    std::string d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    text += ": " + d;
  }
  return text;
}

// Builds the header list. A header with an empty value needs curl's "Name;"
// form to be sent at all. A line break inside a name or value would let a
// value smuggle in headers of its own, so such a request is refused.
std::optional<std::string> BuildHeaders(const Request& request, HeaderList& list) {
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
        name.find(':') != std::string::npos) {
      return "invalid header \"" + name + "\"";
    }
    has_expect = has_expect || NamesEqualFold(name, "Expect");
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
Stage StageOf(CURLcode code, long status) {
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

// Scheme, host and port of an address, the port filled in from the scheme
// when the address names none; nullopt when the address cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::optional<Origin> OriginOf(const std::string& url) {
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
  return Origin{Lower(*scheme), Lower(*host), *port};
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of an exchange: the first, or one that follows a redirect.
struct Hop {
  std::string method;
  std::string url;
  std::chrono::milliseconds timeout;          // zero: no limit
  std::chrono::milliseconds connect_timeout;  // zero: curl's own
};

// Sends one request and reads its answer; no redirect is followed here.
// `sent_to` receives the address the request really went to, `next` the
// address a redirect answer points to (already made absolute; empty when
// there is none).
Outcome Perform(const Request& request, const Hop& hop, std::string& sent_to, std::string& next) {
  Easy easy(curl_easy_init());
  if (!easy) return Fail(Stage::kBuild, "cannot create a connection handle");
  CURL* h = easy.get();

  HeaderList headers;
  if (auto err = BuildHeaders(request, headers)) return Fail(Stage::kBuild, *err);

  BodySink sink;
  sink.max = request.max_body_bytes;
  char detail[CURL_ERROR_SIZE] = {};
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, hop.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(hop.timeout.count()));
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.connect_timeout.count()));
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_WRITEFUNCTION, &AppendBody);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  if (sink.max != 0) {
    // An announced length past the bound is refused before any body arrives.
    opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max));
  }
  if (hop.method == "POST") {
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    opt(CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  if (set != CURLE_OK) return Fail(Stage::kBuild, CurlText(set, nullptr));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    Outcome out = Fail(Stage::kRead, TooLargeMessage(sink.max));
    out.failure->body_too_large = true;
    return out;
  }
  if (code != CURLE_OK) return Fail(StageOf(code, status), CurlText(code, detail));
  const char* effective = nullptr;
  const char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  sent_to = effective != nullptr ? effective : hop.url;
  next = location != nullptr ? location : "";
  return Outcome{std::nullopt, Response{status, std::move(sink.body)}};
}

}  // namespace

std::string TooLargeMessage(std::uint64_t max_body_bytes) {
  return "respuesta de más de " + std::to_string(max_body_bytes) + " bytes";
}

Outcome Send(const Request& request) {
  GlobalInitOnce();
  if (request.method != "GET" && request.method != "POST") {
    return Fail(Stage::kBuild, "unsupported method \"" + request.method + "\"");
  }
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const bool limited = request.timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + (limited ? request.timeout : milliseconds(0));

  Hop hop{request.method, request.url, request.timeout, request.connect_timeout};
  for (int redirects = 0;; ++redirects) {
    if (limited && redirects > 0) {
      // Each further request gets what is left of the exchange's time.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Fail(Stage::kSend, "Timeout was reached");
      hop.timeout = left;
      if (hop.connect_timeout.count() == 0 || hop.connect_timeout > left)
        hop.connect_timeout = left;
    }
    std::string sent_to, next;
    Outcome out = Perform(request, hop, sent_to, next);
    if (!out.ok() || request.redirects == Redirects::kNone || !IsRedirect(out.response.status) ||
        next.empty()) {
      return out;
    }
    const std::optional<Origin> from = OriginOf(sent_to);
    const std::optional<Origin> to = OriginOf(next);
    if (!from || !to || !(*from == *to)) {
      return Fail(Stage::kSend, "redirect to another origin refused: " + next);
    }
    if (redirects >= request.max_redirects) {
      return Fail(Stage::kSend, "stopped after " + std::to_string(request.max_redirects) +
                                    " redirects, the last to " + next);
    }
    const long status = out.response.status;
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";  // the body is not sent again
    }
    hop.url = std::move(next);
  }
}

}  // namespace velt::httpclient
