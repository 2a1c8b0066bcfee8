// The HTML pages (UTF-8, Chinese): publish form, thank-you page, update page.
// Every piece of text from outside is escaped here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillomat_version.h"

namespace jokeserver {

struct UpdateSettings {
    std::string latestVersion = QUILLOMAT_VERSION;
    std::string downloadUrl;  // empty: no download offered yet
    std::string releaseNotes =
        QUILLOMAT_VERSION "：首个版本。每日一笑、随机笑话、发布笑话、把笑话生成二维码。";
};

struct PublishPageModel {
    std::string formToken;
    std::string v;     // passed on to the form's address
    std::string joke;  // what the user typed, kept after a refusal
    std::string author;
    std::string message;  // a refusal to show above the form; empty for none
};

std::string RenderPublishPage(const PublishPageModel& model);
std::string RenderThanksPage(int64_t jokeId, std::string_view v);
std::string RenderUpdatePage(const UpdateSettings& settings, std::string_view v);

}  // namespace jokeserver
