#pragma once
// Where libcurl, which carries every call, would connect for a URL: the
// readers' own view of a host is checked against it.

#include <optional>
#include <string>

#include <curl/curl.h>

#include "common/text.h"

namespace vt::fuzz {

// The host (lower-cased) and the port libcurl reads in `url`, the scheme's
// port when none is written; none when it does not read the URL at all.
struct CurlTarget {
  std::string host;
  std::string port;
  bool operator==(const CurlTarget&) const = default;
};

inline std::optional<CurlTarget> curlTarget(const std::string& url) {
  std::optional<CurlTarget> out;
  CURLU* h = curl_url();
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = CurlTarget{text::toLower(host), port};
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(h);
  return out;
}

}  // namespace vt::fuzz
