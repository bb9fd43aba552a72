#pragma once
// Boost.URL 1.81 ends a host early where it begins like an address: it reads
// "http://10.0.0.8.nip.io/x" as host 10.0.0.8 with the path ".nip.io/x", and
// "http://[::1]x/" as host [::1]. A host the text does not name must never
// decide where a call goes.

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view_base.hpp>

namespace vt::protocol {

// The URL with the host its text names: a name that merely begins like an
// IPv4 address ("10.0.0.8.nip.io", as libcurl reads it too) is read again as
// that name; nullopt where no whole host can be read ("http://[::1]x/").
[[nodiscard]] std::optional<boost::urls::url> withWholeHost(const boost::urls::url_view_base& url);

// `reference` (a redirect's Location, say) resolved against the absolute
// `base`, with whole hosts on both sides; nullopt where either cannot be
// read. Never throws, whatever the texts hold.
[[nodiscard]] std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

}  // namespace vt::protocol
