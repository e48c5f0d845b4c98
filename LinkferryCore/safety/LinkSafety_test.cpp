#include "safety/LinkSafety.h"

#include <gtest/gtest.h>

namespace linkferry {
namespace {

using Codes = std::vector<std::string>;

std::vector<LinkSafety::Finding> inspect(const std::string& link) {
  std::optional<URL> url = URL::parse(link);
  EXPECT_TRUE(url) << link;
  return url ? LinkSafety::inspect(*url) : std::vector<LinkSafety::Finding>{};
}

Codes codes(const std::vector<LinkSafety::Finding>& findings) {
  Codes result;
  for (const auto& finding : findings) result.push_back(finding.code);
  return result;
}

TEST(LinkSafety, FindsEachShapeOnceInPatternOrder) {
  const std::vector<std::pair<std::string, Codes>> cases = {
      {"https://a.test/docs/page?x=1&y=two#top", {}},
      {"javascript:alert(1)", {"scheme", "js-call"}},
      {"VBScript:x", {"scheme"}},
      {"data:text/html,x", {"scheme"}},
      {"https://a.test/?u=data%3Atext/html,x", {"html-data-url"}},
      {"https://a.test/?q=<script>", {"script-tag"}},
      {"https://a.test/?q=</SCRIPT%20>", {"script-tag"}},
      {"https://a.test/img/onLoad%20=x", {"event-handler"}},
      {"https://a.test/?next=javascript%3Aalert%60x%60", {"js-url", "js-call"}},
      {"https://a.test/?q=<svg/onload=alert(1)>", {"event-handler", "active-tag", "js-call"}},
      {"https://a.test/?q=<iframe%20srcdoc=x>", {"active-tag", "srcdoc"}},
      {"https://a.test/#window.location=1;document.cookie", {"cookie-access"}},
      {"https://a.test/?q=String.fromCharCode(88)", {"js-call"}},
      {"https://a.test/?q=%22%3E%3Cb", {"tag-breakout"}},
      {"https://a.test/?q=alert+(1)", {"js-call"}},  // "+" is examined as a blank
      {"https://a.test/?q=%253Cscript%253E", {"script-tag"}},
      {"https://a.test/?q=%25253Cscript%25253E", {"script-tag"}},
      {"https://a.test/?q=%2525253Cscript%2525253E", {}},  // a fourth level stays encoded
      {"https://a.test/?q=&lt;script&gt;", {"script-tag"}},
      {"https://a.test/?q=%26%2360;script", {"script-tag"}},
      {"https://a.test/?q=%26%23x3C;script", {"script-tag"}},
      // A "%" that is no escape after the first decoding must not keep the payload encoded.
      {"https://a.test/?q=%253Cscript%253E&discount=100%25", {"script-tag"}},
      {"https://a.test/?q=%FF%3Cscript%3E", {"script-tag"}},
      // The host is no place for a payload: it is not examined.
      {"https://alert(1).test/", {}},
  };
  for (const auto& [link, expected] : cases) {
    SCOPED_TRACE(link);
    auto findings = inspect(link);
    EXPECT_EQ(codes(findings), expected);
    for (const auto& finding : findings) EXPECT_EQ(finding.kind, LinkSafety::Finding::Kind::xss);
  }
  auto scheme = inspect("JavaScript:void(0)");
  ASSERT_FALSE(scheme.empty());
  EXPECT_EQ(scheme[0], (LinkSafety::Finding{"scheme", "dangerous link type", "javascript:"}));
}

TEST(LinkSafety, DecodesCharacterReferences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no references: &#", "no references: &#"},
      {"a < b", "a < b"},
      {"&LT;&Gt;&quot;&apos;&#X27;&colon;&lpar;&rpar;", "<>\"'':()"},
      {"&amp;lt;", "&lt;"},  // named references are applied in table order
      {"&#65&#x42;&#X43;", "ABC"},
      {"a&#xD800;b&#x110000;c&#99999999999;d", "abcd"},  // no scalar values: dropped
      {"&#xg;&#;&#-1;", "&#xg;&#;&#-1;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LinkSafety::decodeEntities(text), expected);
  }
}

TEST(LinkSafety, ExcerptIsASliceOfWholeCharactersMarkedWhereCut) {
  EXPECT_EQ(LinkSafety::excerpt("  <script>alert(1)", {2, 9}), "<script>alert(1)");
  std::string text = "0123456789abcdefghij<script>0123456789abcdefghijKLMNOP";
  EXPECT_EQ(LinkSafety::excerpt(text, {20, 28}), "…89abcdefghij<script>0123456789abcdefghij…");
  // "é" written with a combining accent is one character, and a match never splits one.
  std::string accents;
  for (int i = 0; i < 13; ++i) accents += "e\xCC\x81";
  EXPECT_EQ(LinkSafety::excerpt(accents + "<x", {accents.size(), accents.size() + 2}),
            "…" + accents.substr(3) + "<x");
  EXPECT_EQ(LinkSafety::excerpt("e\xCC\x81<x", {1, 5}), "e\xCC\x81<x");
}

TEST(LinkSafety, ExcerptsShowOnlyPartsTheLinkHas) {
  auto excerpts = [](const char* link) {
    std::vector<std::string> all;
    for (const auto& finding : LinkSafety::inspect(*URL::parse(link))) all.push_back(finding.excerpt);
    return all;
  };
  EXPECT_EQ(excerpts("https://a.test/?q=%3Cscript%3E"), std::vector<std::string>{"/?q=<script>"});
  EXPECT_EQ(excerpts("https://a.test/x#<script>"), std::vector<std::string>{"/x#<script>"});
  EXPECT_EQ(excerpts("https://a.test/%3Cscript%3E"), std::vector<std::string>{"/<script>"});
}

TEST(LinkSafety, UserInformationThatNamesAHostIsAFinding) {
  auto all = LinkSafety::inspectAll(*URL::parse("https://www.paypal.com@evil.example/login"));
  ASSERT_EQ(codes(all), Codes{"userinfo-host"});
  EXPECT_EQ(all[0].excerpt, "www.paypal.com@");
  EXPECT_EQ(all[0].kind, LinkSafety::Finding::Kind::domain);
  for (const char* link : {"https://paypal.com:secure@evil.example/", "https://10.0.0.1@evil.example/",
                           "https://login%2Epaypal.com@evil.example/",
                           "https://user:bank.co.uk.@evil.example/"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(codes(LinkSafety::inspectAll(*URL::parse(link))), Codes{"userinfo-host"});
  }
  for (const char* link : {"https://user:secret@example.com/", "ftp://anonymous@ftp.example.com/",
                           "ftp://john.smith@ftp.example.com/",
                           "https://example.com/a@b.c"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(codes(LinkSafety::inspectAll(*URL::parse(link))), Codes{});
  }
}

TEST(LinkSafety, InspectAllAddsHostFindingsAfterContentFindings) {
  auto all = LinkSafety::inspectAll(*URL::parse("https://\xD0\xB0pple.com/?q=<script>"));
  EXPECT_EQ(codes(all), (Codes{"script-tag", "idn", "mixed-script", "lookalike"}));
  EXPECT_EQ(codes(LinkSafety::inspectAll(*URL::parse("https://b%C3%BCcher.de/"))), Codes{"idn"});
  EXPECT_EQ(codes(LinkSafety::inspectAll(*URL::parse("https://example.com/"))), Codes{});
  EXPECT_EQ(codes(LinkSafety::inspectAll(*URL::parse("file:///etc/passwd"))), Codes{});
  EXPECT_EQ(LinkSafety::Finding({"idn", "l", "e", LinkSafety::Finding::Kind::domain,
                                  LinkSafety::Finding::Severity::notice})
                .toJson(),
            JsonValue({{"code", "idn"},
                       {"label", "l"},
                       {"excerpt", "e"},
                       {"kind", "domain"},
                       {"severity", "notice"}}));
}

// The band a link gets: a notice for an international name and nothing else, danger as soon as
// anything imitates, hides or injects.
TEST(LinkSafety, TheWorstSeverityDecidesBetweenNoticeAndDanger) {
  using Severity = LinkSafety::Finding::Severity;
  const auto worst = [](const char* link) { return LinkSafety::worst(LinkSafety::inspectAll(*URL::parse(link))); };
  EXPECT_EQ(worst("https://example.com/"), std::nullopt);
  EXPECT_EQ(worst("https://b%C3%BCcher.de/"), Severity::notice);
  EXPECT_EQ(worst("https://xn--bcher-kva.de/?q=<script>"), Severity::danger);
  EXPECT_EQ(worst("https://\xD0\xB0pple.com/"), Severity::danger);
  EXPECT_EQ(worst("https://www.paypal.com@b%C3%BCcher.de/"), Severity::danger);
  EXPECT_EQ(worst("javascript:void(0)"), Severity::danger);
  // Every content finding is danger, whatever its pattern.
  for (const auto& finding : LinkSafety::inspect(*URL::parse("javascript:alert(1)"))) {
    EXPECT_EQ(finding.severity, Severity::danger) << finding.code;
  }
  EXPECT_EQ(LinkSafety::severityOf("idn"), Severity::notice);
  EXPECT_EQ(LinkSafety::severityOf("a-code-from-later"), Severity::danger);
  EXPECT_EQ(LinkSafety::severityFromString("notice"), Severity::notice);
  EXPECT_EQ(LinkSafety::severityFromString("red"), std::nullopt);
}

}  // namespace
}  // namespace linkferry
