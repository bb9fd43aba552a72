/*
 * Runs HTTP requests over libcurl and follows redirects itself instead of leaving that to libcurl.
 * HttpClient::send fixes one deadline for the whole call, then for each hop takes a Channel from
 * the pool, lets runHop do the transfer, and returns the channel before it decides whether to go
 * on. During a transfer onHeaderLine and onBodyBytes fill the Response and note in a Hop why they
 * stopped; runHop reads those notes afterwards to choose the result. The pool of idle channels is
 * shared between threads and guarded by the mutex in Impl.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "common/text.h"

namespace vt::net {

namespace {

constexpr int kMaxHops = 30;                        // a safety net behind every redirect policy
constexpr std::size_t kRedirectDrainBytes = 65536;  // what we read of a redirect's own body
constexpr Millis kPollSlice{50};                    // how often the limits are looked at

class NetCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vt.net"; }
  std::string message(int ev) const override {
    switch (static_cast<NetErrc>(ev)) {
      case NetErrc::kCancelled: return "cancelled";
      case NetErrc::kTimeout: return "timed out";
      case NetErrc::kConnect: return "connect failed";
      case NetErrc::kTls: return "TLS failed";
      case NetErrc::kUntrusted: return "certificate not trusted";
      case NetErrc::kBodyTooLarge: return "body too large";
      case NetErrc::kRedirect: return "redirect refused";
      case NetErrc::kTransport: return "transport failed";
      case NetErrc::kAborted: return "aborted";
      case NetErrc::kBadRequest: return "bad request";
    }
    return "unknown";
  }
};

Error netError(std::string message, NetErrc code) {
  return Error(std::move(message), makeErrorCode(code));
}

// The address as errors show it: without a query, which may carry values
// that do not belong in a log. A redirect's target is any bytes a server
// sent; what is not UTF-8 shows as U+FFFD.
std::string shownURL(std::string_view url) {
  std::string shown;
  for (auto [r, offset, width] : text::runes(url.substr(0, url.find('?')))) text::appendRune(shown, r);
  return shown;
}

// scheme://host:port, lower-cased: requests to the same peer prefer the
// channel that already holds a connection to it.
std::string originKey(std::string_view url, std::string_view proxy) {
  std::size_t start = url.find("://");
  std::size_t end = start == std::string_view::npos ? url.size() : url.find('/', start + 3);
  std::string key = text::toLower(url.substr(0, end));
  key += '|';
  key += proxy;
  return key;
}

std::string_view hostOf(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// NUL is refused along with CR and LF because the header list is built from C strings, which would
// end at it. The explicit search is needed since the literal "\r\n" cannot carry it.
bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n", 0) != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, which is the same pointer once the list has an
// entry. The old pointer is therefore released before reset; otherwise reset would free the list
// it is about to hold. On failure the list stays owned and unchanged.
bool appendSlist(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// One easy handle with the multi handle that owns its connection cache. A
// channel serves one call at a time and then returns to the pool, keeping at
// most one live connection for the next call.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // originKey of the request the channel last served; acquire matches on it.
  std::string key;
  // Set by release and compared with idleTimeout in acquire.
  SteadyTime lastUsed{};

  Channel() : multi(curl_multi_init()), easy(curl_easy_init()) {
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Channel() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // The constructor does not throw when libcurl gives no handle, so a channel has to be checked
  // here before use.
  [[nodiscard]] bool ok() const { return multi != nullptr && easy != nullptr; }

  // A fresh transfer handle for the next request; the connection stays in
  // the multi handle's cache. A handle reset for reuse keeps a pointer to
  // the last answer's freed header, and a folded first header line of the
  // next answer is then joined onto it (read after free in libcurl 7.88).
  bool renew() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = curl_easy_init();
    return easy != nullptr;
  }
};

// What one hop of a call collects while libcurl runs it.
struct Hop {
  // Both pointers refer to objects in runHop's frame or its caller's, so a Hop must not outlive
  // that call.
  const Request* request = nullptr;
  Response* response = nullptr;
  bool followRedirects = false;
  // Only the first line of an answer is its status line; a header line that
  // merely begins with "HTTP/" is a header.
  bool expectStatus = true;

  // Set at the blank line that ends a final answer's header, not a 1xx one. It also stops the
  // response header timer.
  bool headersDone = false;
  bool redirect = false;  // this answer is a redirect we will decide on
  // Bytes handed to the caller or stored, counted against maxBodyBytes; a redirect's own body goes
  // into drained instead.
  std::size_t bodyBytes = 0;
  std::size_t drained = 0;
  bool stoppedOnPurpose = false;  // we ended the transfer and the answer is complete
  // The kFail limit was passed, either by the declared length or by the bytes that came.
  bool capHit = false;
  bool verifyFailed = false;  // a certificate of the peer's chain failed its check
  std::optional<Error> callbackError;
  std::atomic<bool> prereq{false};
};

void parseStatusLine(std::string_view line, Response& r) {
  // "HTTP/1.1 200 OK"
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  int status = 0;
  // At most three digits are read, so "200 OK" gives 200; text that is no number leaves 0.
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
  r.status = status;
  // Drops what an earlier 1xx answer left behind, so the final answer shows its own headers alone.
  r.headers.clear();
  r.contentLength = -1;
}

// libcurl calls this with one complete header line at a time, the closing blank line included.
// Returning anything but len makes it end the transfer with CURLE_WRITE_ERROR, so each return of 0
// first records its reason in the Hop for runHop to find.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  Response& r = *hop->response;
  if (hop->expectStatus && text::hasPrefix(line, "HTTP/")) {
    parseStatusLine(line, r);
    hop->headersDone = false;
    hop->expectStatus = false;
    return len;
  }
  std::string_view trimmed = text::trimView(line);
  if (!trimmed.empty()) {
    std::size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      // Repeated headers stay separate entries in the order they came.
      r.headers.emplace_back(std::string(text::trimView(trimmed.substr(0, colon))),
                             std::string(text::trimView(trimmed.substr(colon + 1))));
    }
    return len;
  }
  // The blank line: a 1xx answer is followed by the real one.
  if (r.status < 200) {
    hop->expectStatus = true;
    return len;
  }
  hop->headersDone = true;
  std::string_view declared = findHeader(r.headers, "Content-Length");
  // -1 stands for an unknown length, whether the header is missing or does not parse.
  std::int64_t length = -1;
  if (!declared.empty() &&
      std::from_chars(declared.data(), declared.data() + declared.size(), length).ec != std::errc()) {
    length = -1;
  }
  r.contentLength = length;
  // Returning here keeps the redirect away from the size limit and from onHeaders, so the caller's
  // callback sees just the answer that ends the chain.
  if (hop->followRedirects && isRedirectStatus(r.status) && hasHeader(r.headers, "Location")) {
    hop->redirect = true;
    return len;
  }
  const Request& req = *hop->request;
  // A declared length over the limit fails before any body is read. The length >= 0 test has to
  // come before the cast, since -1 as an unsigned value would exceed every limit.
  if (req.maxBodyBytes > 0 && req.overflow == BodyCap::kFail && length >= 0 &&
      static_cast<std::uint64_t>(length) > req.maxBodyBytes) {
    hop->capHit = true;
    return 0;
  }
  if (req.onHeaders) {
    Status st = req.onHeaders(r);
    if (!st) {
      hop->callbackError = std::move(st.error());
      return 0;
    }
  }
  return len;
}

// Follows the same return rule as onHeaderLine. A short count ends the transfer, and the flag set
// beforehand tells runHop whether that was a failure or a complete answer.
std::size_t onBodyBytes(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t len = size * n;
  if (hop->redirect) {
    hop->drained += len;
    // Reading a short redirect body to its end lets the connection be used again; past this size,
    // giving up the connection costs less than reading on.
    if (hop->drained > kRedirectDrainBytes) {
      hop->stoppedOnPurpose = true;
      return 0;
    }
    return len;
  }
  const Request& req = *hop->request;
  std::size_t take = len;
  bool stopAfter = false;
  if (req.maxBodyBytes > 0 && hop->bodyBytes + len > req.maxBodyBytes) {
    if (req.overflow == BodyCap::kFail) {
      hop->capHit = true;
      return 0;
    }
    // With a limit of 10, 8 bytes already taken and 5 arriving, take becomes 2 and the rest is
    // dropped. A body of exactly 10 bytes never gets here and is not marked truncated.
    take = req.maxBodyBytes - hop->bodyBytes;
    hop->response->truncated = true;
    stopAfter = true;
  }
  // take is 0 when the limit was already reached exactly, and onBody is then not called with an
  // empty piece.
  if (take > 0) {
    if (req.onBody) {
      Status st = req.onBody(std::string_view(data, take));
      if (!st) {
        hop->callbackError = std::move(st.error());
        return 0;
      }
    } else {
      hop->response->body.append(data, take);
    }
    hop->bodyBytes += take;
  }
  if (stopAfter) {
    hop->stoppedOnPurpose = true;
    return 0;
  }
  return len;
}

// Set while this thread runs a transfer: where a failed certificate check is
// recorded. libcurl words some of those failures as bare TLS errors (a
// signature that does not match the anchor's key reads "invalid padding"),
// yet every one of them means the peer is not who it should be.
thread_local bool* tVerifyFailed = nullptr;

// Returns the verdict it was given, so OpenSSL's decision stands and the failure is merely noted.
// The check runs on the thread that drives the transfer, which is why a thread-local pointer finds
// the right Hop.
int recordVerify(int ok, X509_STORE_CTX*) {
  if (ok == 0 && tVerifyFailed != nullptr) *tVerifyFailed = true;
  return ok;
}

// libcurl has set the context up; only a witness of its checks is added.
CURLcode onSslContext(CURL*, void* sslctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &recordVerify);
  return CURLE_OK;
}

// Points tVerifyFailed at one transfer's flag for a scope. The former pointer is put back because
// a body or header callback may itself send a request on this thread, and the outer transfer must
// then get its own flag back.
class VerifyWatch {
 public:
  explicit VerifyWatch(bool* flag) : previous_(tVerifyFailed) { tVerifyFailed = flag; }
  ~VerifyWatch() { tVerifyFailed = previous_; }
  VerifyWatch(const VerifyWatch&) = delete;
  VerifyWatch& operator=(const VerifyWatch&) = delete;

 private:
  bool* previous_;
};

// libcurl calls this when the connection is ready, TLS included, and just before it sends the
// request. That makes it the end of the handshake and the start of the wait for the answer.
int onPrereq(void* user, char*, char*, int, int) {
  static_cast<Hop*>(user)->prereq.store(true, std::memory_order_relaxed);
  return CURL_PREREQFUNC_OK;
}

// The fallback when the Hop holds no better reason: runHop looks at callback errors, the size
// limit, its own limits and failed certificate checks first.
NetErrc classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return NetErrc::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return NetErrc::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
      return NetErrc::kUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return NetErrc::kTls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NetErrc::kBadRequest;
    default:
      return NetErrc::kTransport;
  }
}

std::string untrustedText(const char* detail) { return fmt::format("服务器证书不受信任 ({})", detail); }

}  // namespace

// Categories compare by address, so codes have to come from this one static object for isNetError
// to match them.
const std::error_category& netCategory() noexcept {
  static const NetCategory category;
  return category;
}

std::error_code makeErrorCode(NetErrc e) noexcept {
  return {static_cast<int>(e), netCategory()};
}

bool isNetError(const Error& err, NetErrc e) noexcept { return err.code == makeErrorCode(e); }

// Returns the first match, as a view into headers that ends with any change to them. An empty
// result means either a missing header or an empty value; hasHeader tells the two apart.
std::string_view findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::equalFold(k, name)) return v;
  }
  return {};
}

bool hasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return text::equalFold(h.first, name); });
}

void removeHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return text::equalFold(h.first, name); });
}

// mu guards idle alone. options is read without the lock and so must not change after
// construction.
struct HttpClient::Impl {
  ClientOptions options;
  mutable std::mutex mu;
  mutable std::vector<std::unique_ptr<Channel>> idle;  // oldest first

  explicit Impl(ClientOptions o) : options(std::move(o)) {
    // libcurl's global setup has to precede its other calls and is done once per process, by
    // whichever client comes first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::unique_ptr<Channel> acquire(const std::string& key) const {
    // Declared outside the locked block, so expired channels close their connections after the
    // mutex is free and do not hold up other callers.
    std::vector<std::unique_ptr<Channel>> expired;
    std::unique_ptr<Channel> found;
    {
      std::lock_guard lock(mu);
      SteadyTime now = std::chrono::steady_clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - (*it)->lastUsed > options.idleTimeout) {
          expired.push_back(std::move(*it));
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
      // Searching from the back picks the matching channel used most recently, whose connection is
      // the likeliest to be still open.
      auto match = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& c) { return c->key == key; });
      if (match != idle.rend()) {
        found = std::move(*match);
        // base() of a reverse iterator points one past its element, hence the step. With three
        // channels and a match on the last, match.base() is end() and next(match).base() is index
        // 2.
        idle.erase(std::next(match).base());
      } else if (!idle.empty()) {
        // Without a match the longest idle channel is taken over for the new origin; it holds at
        // most one connection, so the pool does not grow.
        found = std::move(idle.front());
        idle.erase(idle.begin());
      }
    }
    if (!found) found = std::make_unique<Channel>();
    return found;
  }

  void release(std::unique_ptr<Channel> ch) const {
    // Declared before the lock, so it is destroyed after the unlock and the closing happens
    // outside the mutex.
    std::unique_ptr<Channel> dropped;
    ch->lastUsed = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    // With no idle channels allowed, ch is simply destroyed, and its connection closes with it.
    if (options.maxIdleConnections <= 0) return;
    // With a limit of 4 and 4 channels idle, the front one makes room, leaving 4 after the push.
    if (static_cast<int>(idle.size()) >= options.maxIdleConnections) {
      dropped = std::move(idle.front());
      idle.erase(idle.begin());
    }
    idle.push_back(std::move(ch));
  }

  // Sets every option for one request. The ok && chain stops at the first refusal, so one check at
  // the end is enough. libcurl keeps plain pointers to the header list, the body and the Hop, so
  // these must live until the transfer is over.
  Status configure(CURL* easy, const Request& req, Hop& hop, const Slist& headers,
                   Millis remaining) const {
    // Wipes all options, so anything set on the handle earlier is lost; runHop sets its error
    // buffer after this call.
    curl_easy_reset(easy);
    auto set = [&](CURLoption opt, auto value) { return curl_easy_setopt(easy, opt, value) == CURLE_OK; };
    bool ok = set(CURLOPT_URL, req.url.c_str());
    ok = ok && set(CURLOPT_NOSIGNAL, 1L);
    // A cancelled call must not wait for its name lookup to end (a silent
    // resolver holds a stop for its whole time-out otherwise).
    ok = ok && set(CURLOPT_QUICK_EXIT, 1L);
    ok = ok && set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to send, which applies the caller's policy to each one.
    ok = ok && set(CURLOPT_FOLLOWLOCATION, 0L);
    ok = ok && set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Always set: "" is a direct connection whatever the environment says.
    ok = ok && set(CURLOPT_PROXY, req.proxy.c_str());
    // Otherwise a proxy's answer to CONNECT would reach onHeaderLine as if it were the server's.
    ok = ok && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    ok = ok && set(CURLOPT_HTTPHEADER, headers.get());
    ok = ok && set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    ok = ok && set(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
    ok = ok && set(CURLOPT_WRITEFUNCTION, &onBodyBytes);
    ok = ok && set(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
    ok = ok && set(CURLOPT_PREREQFUNCTION, &onPrereq);
    ok = ok && set(CURLOPT_PREREQDATA, static_cast<void*>(&hop));
    // The option takes whole seconds: a count of 2500 gives 2, while 400 gives 0 and is raised to
    // 1.
    ok = ok && set(CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<long>(1, options.idleTimeout.count() / 1000)));
    if (options.keepAlive.count() > 0) {
      ok = ok && set(CURLOPT_TCP_KEEPALIVE, 1L);
      ok = ok && set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepAlive.count()));
      ok = ok && set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepAlive.count()));
    }
    // TLS is verified in every configuration.
    ok = ok && set(CURLOPT_SSL_VERIFYPEER, 1L);
    // Only the OpenSSL backend offers its context; elsewhere curl's own codes stand.
    (void)curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    if (!options.trust.anchorsPem.empty()) {
      // The const_cast is there because curl_blob has no const pointer; CURL_BLOB_COPY makes
      // libcurl keep its own copy of the bytes.
      curl_blob blob{const_cast<char*>(options.trust.anchorsPem.data()), options.trust.anchorsPem.size(),
                     CURL_BLOB_COPY};
      ok = ok && set(CURLOPT_CAINFO_BLOB, &blob);
      // Clears the default bundle and directory, so that the given anchors replace the usual roots
      // instead of adding to them.
      ok = ok && set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      ok = ok && set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      ok = ok && set(CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
      ok = ok && set(CURLOPT_SSL_VERIFYHOST, 2L);
    }
    const Timeouts& t = req.timeouts;
    if (t.connect.count() > 0) {
      // libcurl's own connect limit spans TCP and TLS; each phase is also
      // timed on its own in the transfer loop.
      ok = ok && set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((t.connect + t.tlsHandshake).count()));
    }
    // Zero means no deadline here and no limit to libcurl. A deadline that has already passed
    // never gets this far, as runHop refuses it.
    if (remaining.count() > 0) ok = ok && set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));

    if (req.method == "GET" && !req.body) {
      ok = ok && set(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      // HEAD needs its own option: sent as a custom method, libcurl would wait for the body its
      // Content-Length announces.
      ok = ok && set(CURLOPT_NOBODY, 1L);
    } else {
      if (req.body) {
        // The explicit size lets the body contain zero bytes, which libcurl would otherwise take
        // as its end.
        ok = ok && set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        ok = ok && set(CURLOPT_POSTFIELDS, req.body->data());
      }
      // POSTFIELDS turns the request into a POST, so any other method with a body needs its name
      // put back. A POST without a body also comes here, as a bodiless request under that name.
      if (req.method != "POST" || !req.body) ok = ok && set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (!ok) return fail(netError("无法设置 HTTP 请求", NetErrc::kBadRequest));
    return {};
  }

  // Performs one request and its answer. Any HTTP status counts as success; an error means the
  // exchange itself failed. For a redirect that is to be followed, response.url returns the
  // target, or is empty if there is no usable one, and send relies on that.
  Result<Response> runHop(Channel& ch, const Request& req, bool follow, SteadyTime callDeadline,
                          bool hasDeadline) const {
    Response response;
    response.url = req.url;
    Hop hop;
    hop.request = &req;
    hop.response = &response;
    hop.followRedirects = follow;

    Slist headers;
    for (const auto& [k, v] : req.headers) {
      if (k.empty() || hasLineBreak(k) || hasLineBreak(v) || k.find(':') != std::string::npos) {
        return fail(netError(fmt::format("HTTP 请求头 {} 含非法字符", k), NetErrc::kBadRequest));
      }
      // "Name;" sends a header with an empty value; "Name: " would drop it.
      if (!appendSlist(headers, v.empty() ? k + ";" : k + ": " + v)) {
        return fail(netError("内存不足", NetErrc::kTransport));
      }
    }
    // libcurl adds these unless told otherwise; a request carries only what the caller set.
    if (!hasHeader(req.headers, "Accept")) appendSlist(headers, "Accept:");
    if (req.body && !hasHeader(req.headers, "Content-Type")) appendSlist(headers, "Content-Type:");
    // An empty "Expect:" keeps libcurl from asking for a 100 answer before it sends a larger body.
    appendSlist(headers, "Expect:");

    SteadyTime start = std::chrono::steady_clock::now();
    Millis remaining{0};
    if (hasDeadline) {
      // Rounds up so that 0.3 ms left becomes 1 and not 0, which would count as expired.
      remaining = std::chrono::ceil<Millis>(callDeadline - start);
      if (remaining.count() <= 0) {
        return fail(netError(fmt::format("请求 {} 超时", shownURL(req.url)), NetErrc::kTimeout));
      }
    }
    if (!ch.renew()) return fail(netError("无法创建 HTTP 连接", NetErrc::kTransport));
    if (auto st = configure(ch.easy, req, hop, headers, remaining); !st) return std::unexpected(st.error());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(ch.easy, CURLOPT_ERRORBUFFER, errbuf);

    std::atomic<bool> stopAsked{false};
    CURLM* multi = ch.multi;
    // Runs on whichever thread asks for the stop, so it just sets a flag and calls
    // curl_multi_wakeup, which libcurl allows from other threads. Its destructor waits for a
    // running callback, so the captured references stay valid.
    std::stop_callback onStop(req.stop, [&] {
      stopAsked.store(true);
      curl_multi_wakeup(multi);
    });

    if (curl_multi_add_handle(multi, ch.easy) != CURLM_OK) {
      return fail(netError("无法发起 HTTP 请求", NetErrc::kTransport));
    }
    std::optional<NetErrc> ourStop;
    std::string ourText;
    CURLcode result = CURLE_OK;
    bool done = false;
    std::optional<SteadyTime> connectedAt;
    std::optional<SteadyTime> requestAt;
    const Timeouts& t = req.timeouts;
    bool tls = text::hasPrefix(text::toLower(req.url.substr(0, 8)), "https://");
    const VerifyWatch watch(&hop.verifyFailed);
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        // classify has no case for this code, so it ends up as kTransport.
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      // Leaving before the limits are looked at lets an answer that finished in this pass win over
      // a cancel or timeout noticed at the same moment.
      if (done) break;

      SteadyTime now = std::chrono::steady_clock::now();
      if (stopAsked.load()) {
        ourStop = NetErrc::kCancelled;
        ourText = "请求已取消";
        break;
      }
      curl_off_t connectUs = 0;
      curl_easy_getinfo(ch.easy, CURLINFO_CONNECT_TIME_T, &connectUs);
      bool prereq = hop.prereq.load(std::memory_order_relaxed);
      // The time is when the loop noticed, not when it happened. prereq counts too, because the
      // request cannot be ready to send without a connection.
      if (!connectedAt && (connectUs > 0 || prereq)) connectedAt = now;
      if (!requestAt && prereq) requestAt = now;
      // The overall deadline comes first, then each phase runs on its own clock: connecting from
      // start, TLS from connectedAt, the answer's header from requestAt. As requestAt precedes the
      // sending, the last limit also covers the upload of a body. A phase limit of zero switches
      // its check off.
      if (hasDeadline && now >= callDeadline) {
        ourStop = NetErrc::kTimeout;
        ourText = "超时";
      } else if (t.connect.count() > 0 && !connectedAt && now - start > t.connect) {
        ourStop = NetErrc::kTimeout;
        ourText = "连接超时";
      } else if (tls && t.tlsHandshake.count() > 0 && connectedAt && !requestAt &&
                 now - *connectedAt > t.tlsHandshake) {
        ourStop = NetErrc::kTimeout;
        ourText = "TLS 握手超时";
      } else if (t.responseHeader.count() > 0 && requestAt && !hop.headersDone &&
                 now - *requestAt > t.responseHeader) {
        ourStop = NetErrc::kTimeout;
        ourText = "等待应答头超时";
      }
      if (ourStop) break;

      Millis wait = kPollSlice;
      // With 12.4 ms left the wait is 13 ms, and it is never below 1, so the loop does not spin.
      // Socket activity or a wakeup ends the wait early.
      if (hasDeadline) wait = std::min(wait, std::max(Millis(1), std::chrono::ceil<Millis>(callDeadline - now)));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The handle must leave the multi handle before the channel goes back to the pool; a reusable
    // connection stays behind in the cache.
    curl_multi_remove_handle(multi, ch.easy);
    // The handle outlives this frame and must not keep a pointer to the local buffer.
    curl_easy_setopt(ch.easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    std::string where = fmt::format("{} {}", req.method, shownURL(req.url));
    // The recorded reasons come before libcurl's result, because a callback that stops the
    // transfer shows up there as a mere write error. The caller's own error is passed on
    // unchanged.
    if (hop.callbackError) return fail(std::move(*hop.callbackError));
    if (hop.capHit) {
      return fail(netError(fmt::format("{} 的应答超过 {} 字节上限", where, req.maxBodyBytes),
                           NetErrc::kBodyTooLarge));
    }
    if (ourStop) return fail(netError(fmt::format("{} 失败: {}", where, ourText), *ourStop));
    // A body cut at its limit or a long redirect body ends this way on purpose, and the answer
    // still counts.
    if (result == CURLE_WRITE_ERROR && hop.stoppedOnPurpose) result = CURLE_OK;
    if (result != CURLE_OK) {
      const char* detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result);
      NetErrc kind = hop.verifyFailed ? NetErrc::kUntrusted : classify(result);
      std::string shown = kind == NetErrc::kUntrusted ? untrustedText(detail) : std::string(detail);
      return fail(netError(fmt::format("{} 失败: {}", where, text::trimRight(shown)), kind));
    }
    if (!hop.redirect && !hop.headersDone) {
      return fail(netError(fmt::format("{} 失败: 应答不完整", where), NetErrc::kTransport));
    }
    if (hop.redirect) {
      char* location = nullptr;
      // The string belongs to the easy handle, so it is copied into response.url before that
      // handle is replaced.
      curl_easy_getinfo(ch.easy, CURLINFO_REDIRECT_URL, &location);
      // Only an absolute http(s) address is a target; libcurl hands back
      // what it cannot resolve as it stood, and that answer is then final.
      const std::string_view to = location != nullptr ? location : "";
      const std::string scheme = text::toLower(to.substr(0, 8));
      response.url = scheme.starts_with("http://") || scheme.starts_with("https://") ? std::string(to) : "";
    }
    return response;
  }
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

// Computes one deadline up front and shares it among all hops, so a chain of redirects cannot
// stretch the total time. Each round of the loop sends one request.
Result<Response> HttpClient::send(Request request) const {
  SteadyTime callStart = std::chrono::steady_clock::now();
  bool hasDeadline = false;
  SteadyTime deadline{};
  if (request.timeouts.total.count() > 0) {
    deadline = callStart + request.timeouts.total;
    hasDeadline = true;
  }
  // The earlier limit wins: a total of 10 s with a deadline 4 s away leaves 4 s.
  if (request.deadline && (!hasDeadline || *request.deadline < deadline)) {
    deadline = *request.deadline;
    hasDeadline = true;
  }
  if (request.stop.stop_requested()) {
    return fail(netError(fmt::format("{} {} 失败: 请求已取消", request.method, shownURL(request.url)),
                         NetErrc::kCancelled));
  }

  for (int hops = 0;; ++hops) {
    std::unique_ptr<Channel> ch = impl_->acquire(originKey(request.url, request.proxy));
    if (!ch->ok()) return fail(netError("无法创建 HTTP 连接", NetErrc::kTransport));
    // acquire may return a new channel or one that served another origin, so the key is always
    // written.
    ch->key = originKey(request.url, request.proxy);
    bool follow = static_cast<bool>(request.redirects);
    Result<Response> answer = impl_->runHop(*ch, request, follow, deadline, hasDeadline);
    // Returned after failures too, and before the redirect is followed, so a next hop to the same
    // origin can pick up this channel and its connection.
    impl_->release(std::move(ch));
    if (!answer) return answer;
    if (!follow || !isRedirectStatus(answer->status) || answer->url.empty() ||
        !hasHeader(answer->headers, "Location")) {
      answer->redirects = hops;
      // For a redirect url held the target; the caller gets the address that actually gave this
      // answer.
      answer->url = request.url;
      return answer;
    }
    // hops counts redirects already followed. At 29 the test is 30 > 30 and the thirtieth is
    // followed; at 30 it refuses, so at most 31 requests are sent.
    if (hops + 1 > kMaxHops) {
      return fail(netError("重定向次数过多", NetErrc::kRedirect));
    }
    RedirectHop hop{answer->status, hops + 1, request.url, answer->url};
    // Changes go into a copy, since the policy being called lives in request and must stay intact
    // until it returns.
    Request next = request;
    next.url = hop.to;
    // A POST answered with 302 goes on as a GET without its body or the headers describing it; 307
    // and 308 keep both method and body.
    bool toGet = hop.status == 301 || hop.status == 302 || hop.status == 303;
    if (toGet && next.method != "HEAD") {
      next.method = "GET";
      next.body.reset();
      removeHeader(next.headers, "Content-Type");
      removeHeader(next.headers, "Content-Length");
    }
    // hostOf keeps the port, so moving from "a.test" to "a.test:8443" counts as another host and
    // drops the credentials.
    if (!text::equalFold(hostOf(hop.from), hostOf(hop.to))) {
      removeHeader(next.headers, "Authorization");
      removeHeader(next.headers, "Cookie");
    }
    // The policy runs last, so it sees the next request as prepared and can still change or refuse
    // it.
    if (Status st = request.redirects(hop, next); !st) {
      Error err = std::move(st.error());
      // A refusal without a code is marked kRedirect; a code the policy chose is kept.
      if (!err.code) err.code = makeErrorCode(NetErrc::kRedirect);
      return fail(std::move(err));
    }
    request = std::move(next);
  }
}

// Takes the whole pool under the lock and closes the connections after it. Channels in use are not
// touched and return to the pool through release.
void HttpClient::closeIdleConnections() const {
  std::vector<std::unique_ptr<Channel>> closing;
  {
    std::lock_guard lock(impl_->mu);
    closing.swap(impl_->idle);
  }
}

}  // namespace vt::net
