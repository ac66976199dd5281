#pragma once
// The Home tab's pages: the news page of the update server, the pages the tab
// keeps, the local news page and the padlock's state.
#include <string>
#include <string_view>

namespace scanner {

// The browser's own page shown in place of a page that could not be loaded;
// the failed page's URL follows it after "#".
inline constexpr std::string_view kNavigationCancelledPage = "qrc:/norvask/navcancl.html";

std::string NavigationCancelledUrl(std::string_view failedUrl);

class HomePages {
public:
    // updateServerHost may carry ":port".
    explicit HomePages(const std::string& updateServerHost);

    const std::string& newsPageUrl() const { return newsPage_; }
    // Whether a navigation to the URL, of the page or of a frame, stays in
    // the Home tab: the news page, the two changelog pages and the news
    // page's navigation-cancelled page compared exactly, and any URL that
    // contains "disabled.html".
    bool isAllowed(std::string_view url) const;

private:
    std::string newsPage_;
    std::string changelog_;
    std::string changelogBeta_;
    std::string newsCancelled_;
};

// The one-line local news page around language text 96, which is inserted
// as it stands (markup in it takes effect).
std::string LocalNewsPage(std::string_view text96);

// The padlock's state for a page that finished loading: non-zero for a page
// that came over HTTPS. Certificate errors are never overridden, so such a
// page's certificate verified.
int SecureLockState(std::string_view url, bool loaded);

}  // namespace scanner
