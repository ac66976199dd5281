// The pages the Home tab keeps, the local news page and the padlock's state.
#include <gtest/gtest.h>

#include <string>

#include "scanner/core/home_pages.h"

namespace {

// One URL and whether isAllowed should accept it.
struct NavigationCase {
    const char* url;
    bool allowed;
};

TEST(HomePagesTest, KeepsOnlyTheListedPagesExactlyAndAnyDisabledPage) {
    // The host and port given here are the only ones accepted for the listed pages. They also make
    // up the news page address.
    const scanner::HomePages pages("news.test:8443");
    // Listed pages must match exactly in scheme, host, port, path and letter case, with no query,
    // fragment or trailing space. The cancelled-navigation page passes only when its fragment
    // names the news page. Any URL containing "disabled.html" passes, whatever its host, query or
    // position, but only in lower case.
    const NavigationCase cases[] = {
        {"https://news.test:8443/norvask6/news_retail.html", true},
        {"https://news.test:8443/norvask6/changelog.html", true},
        {"https://news.test:8443/norvask6/changelog_beta.html", true},
        {"qrc:/norvask/navcancl.html#https://news.test:8443/norvask6/news_retail.html", true},
        // letter case, query, fragment, scheme, port and host count
        {"https://news.test:8443/norvask6/Changelog.html", false},
        {"HTTPS://news.test:8443/norvask6/changelog.html", false},
        {"https://news.test:8443/norvask6/changelog.html?x=1", false},
        {"https://news.test:8443/norvask6/changelog.html#top", false},
        {"http://news.test:8443/norvask6/changelog.html", false},
        {"https://news.test/norvask6/changelog.html", false},
        {"https://news.test:8443/norvask6/changelog.html ", false},
        // other pages of the server, other pages' cancelled page
        {"https://news.test:8443/norvask6/other.html", false},
        {"https://news.test:8443/", false},
        {"qrc:/norvask/navcancl.html#https://news.test:8443/norvask6/changelog.html", false},
        {"qrc:/norvask/navcancl.html", false},
        // "disabled.html" anywhere, on any host, case-sensitively
        {"file:///opt/norvask/disabled.html", true},
        {"https://elsewhere.test/path/disabled.html?q=1", true},
        {"https://elsewhere.test/?page=disabled.html", true},
        {"https://elsewhere.test/Disabled.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(pages.isAllowed(url), allowed) << url;
    EXPECT_EQ(pages.newsPageUrl(), "https://news.test:8443/norvask6/news_retail.html");
}

TEST(HomePagesTest, LocalNewsPageInsertsTheTextAsItStands) {
    // Markup and ampersands in the text are not escaped; the text goes inside the bold element
    // unchanged.
    EXPECT_EQ(scanner::LocalNewsPage("Hello <i>you</i> & me"),
              "<html><body><b>Hello <i>you</i> & me</b></body></html>");
}

// State 1 requires both an https URL and a finished load. Every other combination, including qrc
// and file pages, gives 0.
TEST(HomePagesTest, PadlockOnlyForAnHttpsPageThatLoaded) {
    struct Case {
        const char* url;
        bool loaded;
        int state;
    };
    const Case cases[] = {
        {"https://news.test/norvask6/news_retail.html", true, 1},
        {"https://news.test/norvask6/news_retail.html", false, 0},
        {"http://news.test/norvask6/news_retail.html", true, 0},
        {"file:///opt/norvask/disabled.html", true, 0},
        {"qrc:/norvask/navcancl.html#https://news.test/", true, 0},
    };
    for (const auto& [url, loaded, state] : cases) EXPECT_EQ(scanner::SecureLockState(url, loaded), state) << url;
}

}  // namespace
