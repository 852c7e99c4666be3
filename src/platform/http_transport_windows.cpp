/*
 * Sends one request through WinHTTP, blocking until the request ends. The address is checked and
 * split first. Then session, connection and request handles are opened in turn, redirects, cookies
 * and automatic logon are turned off, the headers are added, and the request is sent and its
 * answer received. A Budget made at the start bounds every wait, so the request keeps
 * request.timeout as a whole. Certificate failure flags reach the send path through a status
 * callback that ORs them into a local DWORD. The body is then read in chunks against
 * max_body_bytes and admit.
 */
#include <windows.h>
// winhttp.h needs the types of windows.h.
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/ascii.h"
#include "platform/http_transport.h"
#include "platform/win_text.h"

namespace velt::platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it when destroyed. It cannot be copied, so each handle is
// closed once. A null handle comes from a failed open and is never closed. Declared in the order
// session, connection, request, they close in the reverse order.
class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Header names and values go out byte for byte; each byte becomes the UTF-16
// unit of the same value, which WinHTTP turns back into that byte.
std::wstring latin1(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  // The cast through unsigned char keeps bytes above 0x7F positive, so byte 0xE9 becomes U+00E9
  // rather than a sign-extended unit.
  for (const char c : bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// Texts for the WinHTTP errors an outside call meets, for systems whose
// WinHTTP carries no message table.
const char* known_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated, or an incompatible SSL "
             "protocol was encountered";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate was issued by an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "The certificate has been revoked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "The certificate is invalid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "The server requires a client certificate";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "An internal error occurred in WinHTTP";
    case ERROR_WINHTTP_OUT_OF_HANDLES:
      return "No more handles could be generated at this time";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Not enough memory";
    default:
      return nullptr;
  }
}

// The system's text of an error, from WinHTTP's own messages or the
// system's, with the code; the texts above where the system has none.
std::string error_text(DWORD code) {
  std::string text;
  // FROM_HMODULE is added only for codes in WinHTTP's range, so that winhttp.dll's message table
  // is searched before the system's. Other codes, such as ERROR_NOT_ENOUGH_MEMORY, come from the
  // system table alone.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
      (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  // English where the system has it, else the system's own language.
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, FormatMessageW stores a pointer to a buffer it
    // allocated into `buffer`, hence the cast of &buffer and the LocalFree that follows.
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, language,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n > 0 && buffer != nullptr) text = win::narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    if (!text.empty()) break;
  }
  // Trailing line breaks, spaces and periods are cut so that the code follows the sentence
  // directly. "The operation timed out.\r\n" ends up as "The operation timed out (error N)".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    const char* known = known_text(code);
    text = known != nullptr ? known : "WinHTTP failed";
  }
  // The decimal code is appended in every case, including texts from known_text and the "WinHTTP
  // failed" fallback.
  return text + " (error " + std::to_string(code) + ")";
}

// What went wrong with a server's certificate, reported by WinHTTP while the
// request is sent.
std::string certificate_problem(DWORD flags) {
  // Flags are joined with "; " in the fixed order below, and the result is empty when no listed
  // flag is set. INVALID_CA together with CERT_DATE_INVALID gives "the certificate's authority is
  // not trusted; the certificate has expired or is not valid yet".
  std::string text;
  auto add = [&](DWORD flag, const char* what) {
    if ((flags & flag) == 0) return;
    if (!text.empty()) text += "; ";
    text += what;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate's authority is not trusted");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate names another host");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
      "the certificate has expired or is not valid yet");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate has been revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
      "the certificate's revocation could not be checked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed");
  return text;
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // Only secure-failure notifications are used. A zero context or an info too short to hold the
  // DWORD of flags is ignored. Flags are ORed in, so repeated failures accumulate.
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      length < sizeof(DWORD)) {
    return;
  }
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}
// WinHTTP calls it from its own threads with the convention it declares.
static_assert(std::is_same_v<decltype(&on_status), WINHTTP_STATUS_CALLBACK>);

Answer fail_with(Stage stage, DWORD code) {
  // Running out of time always counts as not having got an answer.
  return Answer::failure(code == ERROR_WINHTTP_TIMEOUT ? Stage::kSend : stage, error_text(code));
}

// Time left of the request for the next wait, in WinHTTP's terms: -1 for no
// limit, 0 when the time is up.
class Budget {
 public:
  // The deadline is fixed when the Budget is built. A limit of zero or less means no limit; the
  // deadline is then computed but never read.
  explicit Budget(std::chrono::milliseconds limit)
      : limited_(limit.count() > 0), deadline_(Clock::now() + limit) {}

  // With 1500 ms left, left() gives 1500; past the deadline it gives 0. Values above INT_MAX are
  // clamped because WinHTTP's timeouts are ints.
  int left() const {
    if (!limited_) return -1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (ms <= 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  bool limited_;
  Clock::time_point deadline_;
};

// A negative value stands for no limit, so smaller(-1, 5000) is 5000, smaller(3000, 5000) is 3000
// and smaller(-1, -1) is -1.
int smaller(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Every wait of WinHTTP is bounded by what is left of the request's time, so
// that the request as a whole keeps its limit.
bool limit_waits(HINTERNET request, int left, int connect) {
  // The arguments are the resolve, connect, send and receive limits, and connect takes the tighter
  // of its own limit and the time left. Callers return on a budget of 0 before calling here, so
  // left is either -1 or positive.
  if (!WinHttpSetTimeouts(request, left, smaller(connect, left), left, left)) return false;
  DWORD response = left < 0 ? INFINITE : static_cast<DWORD>(left);
  // Older systems lack this one; the receive limit then holds alone.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  return true;
}

// The first call, made with no buffer, only learns the size in bytes. A missing header fails with
// another error and gives nullopt. After the second call the size no longer counts the terminator,
// so the resize drops it.
std::optional<std::wstring> query_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The scheme of an address, in lower case; empty when it names none.
std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (!letter && !other) return {};
  }
  return ascii::to_lower(url.substr(0, colon));
}

}  // namespace

Answer perform(const Request& request) {
  // The budget starts before any checks, so preparing the request also counts against
  // request.timeout.
  const Budget budget(request.timeout);
  // A connect limit of zero or less becomes -1, meaning none; a larger one is clamped to INT_MAX.
  const int connect_limit = request.connect_timeout.count() > 0
                                ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                      request.connect_timeout.count(), INT_MAX))
                                : -1;

  if (request.url.empty())
    return Answer::failure(Stage::kBuild, "no address to send the request to");
  const std::string scheme = scheme_of(request.url);
  if (scheme.empty())
    return Answer::failure(Stage::kBuild, "the address names no scheme: " + request.url);
  // A scheme other than http or https is reported as a send failure, not a build failure.
  if (scheme != "http" && scheme != "https") {
    return Answer::failure(Stage::kSend, "protocol \"" + scheme + "\" not supported");
  }
  std::wstring url;
  // The length cap keeps the address's size representable in the DWORD that WinHttpCrackUrl takes.
  if (!win::widen_exact(request.url, url) || url.size() > ULONG_MAX) {
    return Answer::failure(Stage::kBuild, "the address is not UTF-8 text: " + request.url);
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 with null pointers make WinHttpCrackUrl point into `url` rather than copy. host
  // and object are therefore built from a pointer and a length while `url` is still alive.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return fail_with(Stage::kBuild, GetLastError());
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // "/a?b#c" is sent as "/a?b", and an address with an empty path is sent as "/".
  object = object.substr(0, object.find(L'#'));  // a fragment is never sent
  if (object.empty()) object = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // Any method other than "POST" goes out as GET, without a body.
  const std::wstring method = request.method == "POST" ? L"POST" : L"GET";
  const bool with_body = request.method == "POST";
  if (with_body && request.body.size() > ULONG_MAX - 1) {
    return Answer::failure(Stage::kBuild, "the request body is too large");
  }

  Handle session(WinHttpOpen(L"velt-server", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail_with(Stage::kBuild, GetLastError());
  // Redirects are refused both by the session's policy and by the request feature below.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    return fail_with(Stage::kBuild, GetLastError());
  }
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail_with(Stage::kBuild, GetLastError());
  Handle handle(WinHttpOpenRequest(connection.get(), method.c_str(), object.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return fail_with(Stage::kBuild, GetLastError());
  HINTERNET h = handle.get();

  // Redirects are the caller's to follow. Cookies are not kept between
  // requests, and the system's credentials are never offered to a server
  // that asks for them.
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  // Only turning off redirects must succeed. Failures to turn off cookies or automatic logon are
  // ignored.
  if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) {
    return fail_with(Stage::kBuild, GetLastError());
  }
  disable = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

  for (const auto& [name, value] : request.headers) {
    // Each pair is added as its own line, so repeated names stay separate headers, and an empty
    // value goes out as "Name: ".
    const std::wstring line = latin1(name) + L": " + latin1(value);
    if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return Answer::failure(Stage::kBuild,
                             "invalid header \"" + name + "\": " + error_text(GetLastError()));
    }
  }

  // The flags of a failed certificate check arrive through the status
  // callback, called on this thread while the request is sent.
  DWORD certificate_flags = 0;
  // The context is the address of certificate_flags, which on_status ORs into. Only secure-failure
  // notifications are asked for.
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&certificate_flags);
  WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(h, &on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  auto send_failure = [&](DWORD code) {
    Answer out = fail_with(Stage::kSend, code);
    // The certificate's problems are appended after the error text, as in "... (error N): the
    // certificate names another host".
    if (certificate_flags != 0) out.message += ": " + certificate_problem(certificate_flags);
    return out;
  };
  auto timed_out = [&] { return fail_with(Stage::kSend, ERROR_WINHTTP_TIMEOUT); };

  // The budget is checked before each blocking step; when no time is left, the step is not started
  // and a timeout is reported.
  int left = budget.left();
  if (left == 0) return timed_out();
  if (!limit_waits(h, left, connect_limit)) return fail_with(Stage::kBuild, GetLastError());
  const DWORD body_size = with_body ? static_cast<DWORD>(request.body.size()) : 0;
  // The whole body goes out in this one call, with the optional length equal to the total length.
  // An empty body is passed as a null pointer.
  void* body = with_body && body_size > 0 ? const_cast<char*>(request.body.data()) : nullptr;
  if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0)) {
    return send_failure(GetLastError());
  }
  left = budget.left();
  if (left == 0) return timed_out();
  // The result is ignored here because the timeouts were already set once on this handle.
  limit_waits(h, left, connect_limit);
  if (!WinHttpReceiveResponse(h, nullptr)) return send_failure(GetLastError());

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail_with(Stage::kRead, GetLastError());
  }

  Answer out;
  out.status = static_cast<long>(status);
  out.sent_to = request.url;
  if (status >= 300 && status < 400) {
    if (auto location = query_text(h, WINHTTP_QUERY_LOCATION)) {
      const std::string text = win::narrow(*location);
      if (!text.empty()) out.location = resolve_location(request.url, text);
    }
  }

  const std::uint64_t max = request.max_body_bytes;
  auto too_large = [] {
    Answer failed = Answer::failure(Stage::kRead, "");
    failed.body_too_large = true;
    return failed;
  };
  // An announced length past the bound is refused before any body arrives;
  // one within it is kept in one block of that length.
  if (auto length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH)) {
    const std::string digits = win::narrow(*length);
    std::uint64_t announced = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), announced);
    const bool read = ec == std::errc() && end == digits.data() + digits.size();
    if (max != 0 && (ec == std::errc::result_out_of_range || (read && announced > max))) {
      return too_large();
    }
    if (read && max != 0) out.body.reserve(static_cast<size_t>(announced));
  }

  std::string chunk;
  // Each round rebounds the waits, asks how much data is ready, and stops when nothing is left.
  for (;;) {
    left = budget.left();
    if (left == 0) return timed_out();
    limit_waits(h, left, connect_limit);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h, &available)) return fail_with(Stage::kRead, GetLastError());
    if (available == 0) break;
    // body.size() never exceeds max, so the subtraction cannot wrap. With max 100, 90 bytes kept
    // and 20 available, the request ends here before reading.
    if (max != 0 && available > max - out.body.size()) {
      // Closing the request drops the connection: the rest is never read.
      return too_large();
    }
    chunk.resize(available);
    DWORD got = 0;
    if (!WinHttpReadData(h, chunk.data(), available, &got)) {
      return fail_with(Stage::kRead, GetLastError());
    }
    if (got == 0) break;
    // admit is asked about the bytes actually read, and a refused chunk is not kept.
    if (request.admit && !request.admit(got)) {
      Answer refused = Answer::failure(Stage::kRead, "");
      refused.refused = true;
      return refused;
    }
    out.body.append(chunk.data(), got);
  }
  return out;
}

// On this system, origins are read by the Boost.URL-based parse_origin.
std::optional<Origin> origin_of(const std::string& url) {
  return parse_origin(url);
}

}  // namespace velt::platform::http
