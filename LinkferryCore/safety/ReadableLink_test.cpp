#include "safety/ReadableLink.h"

#include <gtest/gtest.h>

namespace linkferry {
namespace {

std::string readable(const std::string& link) {
  const std::optional<URL> url = URL::parse(link);
  EXPECT_TRUE(url) << link;
  return url ? ReadableLink::text(*url) : "";
}

TEST(ReadableLink, AnInternationalNameReadsInItsOwnLetters) {
  // Whichever form the link wrote it in.
  for (const char* link : {"https://b%C3%BCcher.de/stra%C3%9Fe?q=%C3%BC#%C3%A9",
                           "https://xn--bcher-kva.de/stra%C3%9Fe?q=%C3%BC#%C3%A9",
                           "https://B\xC3\x9C" "CHER.de/stra\xC3\x9F" "e?q=\xC3\xBC#\xC3\xA9"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(readable(link), "https://bücher.de/straße?q=ü#é");
  }
  EXPECT_EQ(ReadableLink::host("xn--bcher-kva.de"),
            (ReadableLink::Host{"bücher.de", "xn--bcher-kva.de", std::nullopt}));
  EXPECT_EQ(readable("https://user:p%C3%A4ss@xn--r8jz45g.jp:8443/a%2Fb%20c"),
            "https://user:päss@例え.jp:8443/a%2Fb%20c");
}

TEST(ReadableLink, ADeceptiveNameReadsInASCIIOnly) {
  const std::string cyrillicApple = "\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.com";
  const ReadableLink::Host apple = ReadableLink::host(cyrillicApple);
  EXPECT_EQ(apple, (ReadableLink::Host{"xn--80ak6aa92e.com", std::nullopt, cyrillicApple}));
  EXPECT_TRUE(apple.isInternational());
  EXPECT_EQ(readable("https://" + cyrillicApple + "/login"), "https://xn--80ak6aa92e.com/login");
  EXPECT_EQ(readable("https://xn--80ak6aa92e.com/login"), "https://xn--80ak6aa92e.com/login");
  // Mixed alphabets, a fraction slash that fakes a path, a hidden override.
  for (const std::string host : {"p\xD0\xB0ypal.com", "bank.example\u2044login.evil.example",
                                 "xn--bank-yd7a.example", "bank.example%E2%80%AEgnp.exe"}) {
    SCOPED_TRACE(host);
    const ReadableLink::Host shown = ReadableLink::host(host);
    EXPECT_TRUE(shown.shown.find("xn--") != std::string::npos) << shown.shown;
    EXPECT_EQ(shown.ascii, std::nullopt);
    EXPECT_TRUE(shown.deceptiveUnicode);
  }
}

TEST(ReadableLink, OtherLinksReadAsWritten) {
  EXPECT_EQ(readable("https://Example.COM:80/a%20b?x=%2F"), "https://Example.COM:80/a%20b?x=%2F");
  EXPECT_EQ(readable("https://[2001:db8::1]:80/x"), "https://[2001:db8::1]:80/x");
  EXPECT_EQ(readable("https://xn--ab_c.com/"), "https://xn--ab_c.com/");  // no Unicode form
  EXPECT_EQ(readable("mailto:b%C3%BC@example.com"), "mailto:bü@example.com");
  EXPECT_EQ(readable("file:///home/u/R%C3%A9sum%C3%A9.html"), "file:///home/u/Résumé.html");
  EXPECT_EQ(ReadableLink::host(""), (ReadableLink::Host{}));
  const ReadableLink::Pieces pieces = ReadableLink::pieces(*URL::parse("https://a@xn--bcher-kva.de:1/x"));
  EXPECT_EQ(pieces.lead, "https://a@");
  EXPECT_EQ(pieces.host, "bücher.de");
  EXPECT_EQ(pieces.rest, ":1/x");
}

}  // namespace
}  // namespace linkferry
