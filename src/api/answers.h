#pragma once

// Answers the routes share beyond the plain JSON and error objects.

#include <string>
#include <string_view>

#include "api/handler.h"
#include "common/error.h"
#include "common/json.h"

namespace vt::api {

// A change whose settings file could not be written: the answer as usual,
// with "saveError" beside it saying so, in the words of `said` (what the
// failure means for this change).
[[nodiscard]] inline Response withSaveError(Json answer, const Status& saved,
                                            std::string_view said = "改动已生效，但设置文件未能保存：") {
  if (!saved) answer["saveError"] = std::string(said) + saved.error().message;
  return writeJSON(200, answer);
}

}  // namespace vt::api
