#pragma once
// Boost.URL 1.81 ends a host early where it begins like an address: it reads
// "http://10.0.0.8.nip.io/x" as host 10.0.0.8 with the path ".nip.io/x", and
// "http://[::1]x/" as host [::1]. A host the text does not name must never
// decide where a call goes, so callers treat such text as no URL.

#include <boost/url/url_view_base.hpp>

namespace vt::protocol {

// Whether the host read is the URL's whole host: after an authority the path
// is empty or starts with "/".
[[nodiscard]] inline bool hostIsWhole(const boost::urls::url_view_base& url) {
  if (!url.has_authority()) return true;
  const auto path = url.encoded_path();
  return path.empty() || path.front() == '/';
}

}  // namespace vt::protocol
