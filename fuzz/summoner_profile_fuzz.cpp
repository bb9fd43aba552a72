// The game client's summoner resource (by PUUID or by summoner id), read into
// the Riot ID and icon the program shows for a player.

#include "client_checks.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "lcu/lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vt::fuzz::require;
  // An input that gives no reply, or a reply that gives no profile, is a valid end. The checks
  // below bind only a profile that was really handed out.
  auto reply = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!reply) return 0;
  auto profile = vt::lcu::SummonerProfileFromReply(*reply);
  if (!profile) return 0;
  require(reply->isObject(), "only an object names a summoner");
  require(!profile->GameName.empty() || profile->ProfileIconID != 0, "a profile names someone or shows an icon");
  require(profile->GameName == vt::text::trim(profile->GameName), "the name is trimmed");
  require(profile->TagLine == vt::text::trim(profile->TagLine), "the tag line is trimmed");
  require(vt::fuzz::isValidUtf8(profile->GameName) && vt::fuzz::isValidUtf8(profile->TagLine),
          "what is shown is valid UTF-8");
  const vt::lcu::Value& icon = (*reply)["profileIconId"];
  // Comparing the digits as text catches an id that was wrapped or clamped on the way: 4294967297
  // cut to 32 bits would print as "1" and fail. A missing or null icon must read as 0. The literal
  // "-0" is let through separately, because zero prints as "0".
  require(icon.isAbsentOrNull() ? profile->ProfileIconID == 0
                                : icon.text() == std::to_string(profile->ProfileIconID) ||
                                      (profile->ProfileIconID == 0 && icon.text() == "-0"),
          "the icon is the literal the client sent");
  return 0;
}
