#include "scanner/core/home_pages.h"

#include "platform/text_util.h"

namespace scanner {

namespace {

constexpr std::string_view kHttps = "https://";

}  // namespace

std::string NavigationCancelledUrl(std::string_view failedUrl) {
    return std::string(kNavigationCancelledPage) + "#" + std::string(failedUrl);
}

// Host names compare without regard to case: the pages are named with the
// host in lower case, as the browser reports it.
HomePages::HomePages(const std::string& updateServerHost)
    : newsPage_(std::string(kHttps) + platform::text::toLower(updateServerHost) + "/norvask6/news_retail.html"),
      changelog_(std::string(kHttps) + platform::text::toLower(updateServerHost) + "/norvask6/changelog.html"),
      changelogBeta_(std::string(kHttps) + platform::text::toLower(updateServerHost) +
                     "/norvask6/changelog_beta.html"),
      newsCancelled_(NavigationCancelledUrl(newsPage_)) {}

bool HomePages::isAllowed(std::string_view url) const {
    return url == newsPage_ || url == changelog_ || url == changelogBeta_ || url == newsCancelled_ ||
           url.find("disabled.html") != std::string_view::npos;
}

std::string LocalNewsPage(std::string_view text96) {
    return "<html><body><b>" + std::string(text96) + "</b></body></html>";
}

int SecureLockState(std::string_view url, bool loaded) { return loaded && url.starts_with(kHttps) ? 1 : 0; }

}  // namespace scanner
