/*
 * Pins the URL helpers: the query and path escapers with their unescaping twins, the URLValues
 * multimap and its sorted Encode, ParseQuery, URL::Parse with String, Query and SetQuery on the
 * result, and IsLoopbackHost. Each table row goes through every function it names, and the input
 * is streamed after each expectation so a failure shows its row.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {
namespace {

TEST(EscapeTest, EscapesQueriesAndPaths) {
  struct Case {
    std::string_view in, query, path;
  };
  // Query form writes a space as + and escapes +, while path form writes %20 and keeps + and $&:=@
  // as they are. ; and , are escaped in both, and hex comes out upper case, so é becomes %C3%A9.
  // The last row is sized by hand so its NUL byte is kept.
  const Case cases[] = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a+b", "a%2Bb", "a+b"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e", "a%2Fb%3Fc=d&e"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {";,", "%3B%2C", "%3B%2C"},
      {"*'()!#%", "%2A%27%28%29%21%23%25", "%2A%27%28%29%21%23%25"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"Jita IV - Moon 4", "Jita+IV+-+Moon+4", "Jita%20IV%20-%20Moon%204"},
      {std::string_view("\x00\xff", 2), "%00%FF", "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
}

TEST(UnescapeTest, DecodesAndRejectsBadEscapes) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view query;  // or the error text
    std::string_view path;
  };
  // Query form turns + into a space and path form keeps it, and lower-case hex is accepted. An
  // error quotes the % and at most two following bytes, so %4g1 reports %4g and a trailing %4
  // reports %4. Only the query's error text is compared, because both forms reject the same rows.
  const Case cases[] = {
      {"a+b%20c", true, "a b c", "a+b c"},
      {"%C3%A9%c3%a9", true, "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"%zz", false, R"(invalid URL escape "%zz")", ""},
      {"x%4", false, R"(invalid URL escape "%4")", ""},
      {"%", false, R"(invalid URL escape "%")", ""},
      {"%4g1", false, R"(invalid URL escape "%4g")", ""},
  };
  for (const Case& c : cases) {
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    ASSERT_EQ(q.ok(), c.ok) << c.in;
    ASSERT_EQ(p.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*q, c.query);
      EXPECT_EQ(*p, c.path);
    } else {
      EXPECT_EQ(q.error().message(), c.query);
    }
  }
}

TEST(URLValuesTest, EncodeSortsNamesBytewiseAndKeepsValueOrder) {
  URLValues v;
  // Names are sorted, but the values of one name keep the order they were added, so a=2 stays
  // before a=1.
  v.Add("z", "1");
  v.Add("a", "2");
  v.Add("a", "1");
  v.Add("b c", "x y");
  EXPECT_EQ(v.Encode(), "a=2&a=1&b+c=x+y&z=1");

  // Byte order, not locale or signed-char order: upper case, "_", lower case, then UTF-8.
  URLValues order;
  // Unsigned byte order puts B (0x42), then _ (0x5F), then a (0x61), then the 0xC3 lead byte; a
  // signed char comparison would sort that lead byte first.
  order.Add("\xC3\xA9", "4");
  order.Add("a", "3");
  order.Add("_", "2");
  order.Add("B", "1");
  EXPECT_EQ(order.Encode(), "B=1&_=2&a=3&%C3%A9=4");

  EXPECT_EQ(URLValues().Encode(), "");
}

TEST(URLValuesTest, SetReplacesEveryValueOfAName) {
  URLValues v;
  v.Add("page", "1");
  v.Add("page", "2");
  v.Set("page", "3");
  EXPECT_EQ(v.Values("page"), std::vector<std::string>{"3"});
  EXPECT_EQ(v.Get("page"), "3");
  // A missing name reads as an empty string with no values, not as an error.
  EXPECT_EQ(v.Get("missing"), "");
  EXPECT_TRUE(v.Values("missing").empty());
  EXPECT_TRUE(v.Has("page"));
  v.Del("page");
  EXPECT_FALSE(v.Has("page"));
  EXPECT_TRUE(v.empty());
}

TEST(ParseQueryTest, ParsesPairs) {
  // The empty pieces from && and the trailing & are skipped. x with no = is kept with an empty
  // value, and =v gives the empty name. In q, + decodes to a space and %2B to a literal +.
  auto v = ParseQuery("a=1&b=2&a=3&&x&=v&q=a+b%2Bc&");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->Values("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(v->Get("b"), "2");
  EXPECT_TRUE(v->Has("x"));
  EXPECT_EQ(v->Get("x"), "");
  EXPECT_EQ(v->Get(""), "v");
  EXPECT_EQ(v->Get("q"), "a b+c");

  struct Bad {
    std::string_view in, error;
  };
  const Bad bad[] = {
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"a=%zz", R"(invalid URL escape "%zz")"},
      {"%zz=1", R"(invalid URL escape "%zz")"},
  };
  for (const Bad& b : bad) {
    auto r = ParseQuery(b.in);
    ASSERT_FALSE(r.ok()) << b.in;
    EXPECT_EQ(r.error().message(), b.error);
  }
}

TEST(URLParseTest, SplitsAbsoluteURLs) {
  struct Case {
    std::string_view in;
    std::string_view scheme, userinfo, host, port, path, query, fragment, host_port;
  };
  // The scheme is lower-cased and an IPv6 host loses its brackets, which HostPort puts back. An
  // empty port after : is dropped, a bare trailing ? leaves raw_query empty, and a / after ?
  // belongs to the query.
  const Case cases[] = {
      {"https://esi.example.com/latest/markets/10000002/orders/?datasource=tranquility#top",
       "https", "", "esi.example.com", "", "/latest/markets/10000002/orders/",
       "datasource=tranquility", "top", "esi.example.com"},
      {"HTTP://127.0.0.1:11434", "http", "", "127.0.0.1", "11434", "", "", "", "127.0.0.1:11434"},
      {"http://[::1]:6333/collections", "http", "", "::1", "6333", "/collections", "", "",
       "[::1]:6333"},
      {"http://[::1]/", "http", "", "::1", "", "/", "", "", "[::1]"},
      {"http://user:pw@host/x?", "http", "user:pw", "host", "", "/x", "", "", "host"},
      {"http://host:/x", "http", "", "host", "", "/x", "", "", "host"},
      {"http://h?a=1/b", "http", "", "h", "", "", "a=1/b", "", "h"},
  };
  for (const Case& c : cases) {
    auto u = URL::Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->userinfo, c.userinfo) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
    EXPECT_EQ(u->HostPort(), c.host_port) << c.in;
  }
}

TEST(URLParseTest, RefusesWhatIsNotAnAbsoluteURL) {
  // Each entry lacks a scheme or a host, has a non-numeric port or broken brackets, or holds a
  // space or control byte.
  const std::string_view bad[] = {
      "",
      "127.0.0.1:11434",  // no scheme
      "localhost:11434",  // a scheme but no host
      "://x",
      "http://",
      "http:///path",
      "http://host:abc/",
      "http://[::1/x",
      "http://[::1]x/",
      "http://a b\n/",
      "http://a b/",
      "http://h/x/../\x01",
      "http://host/\x7f",
  };
  for (std::string_view in : bad) {
    auto u = URL::Parse(in);
    EXPECT_FALSE(u.ok()) << in << " parsed with host " << (u.ok() ? u->host : "");
  }
  auto u = URL::Parse("127.0.0.1:11434");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(), R"(parse "127.0.0.1:11434": missing protocol scheme)");
}

TEST(URLTest, MergesParametersIntoTheQuery) {
  auto u = URL::Parse("https://esi.example.com/latest/x/?language=de&datasource=tranquility#f");
  ASSERT_TRUE(u.ok());
  // SetQuery re-encodes the set sorted, so datasource now comes before language, the space becomes
  // +, and the fragment is kept.
  URLValues q = u->Query();
  q.Set("language", "en");
  q.Set("type_id", "587 588");
  u->SetQuery(q);
  EXPECT_EQ(u->String(),
            "https://esi.example.com/latest/x/"
            "?datasource=tranquility&language=en&type_id=587+588#f");
}

TEST(URLTest, QueryDropsMalformedPairs) {
  // Unlike ParseQuery, Query skips the pair with the bad escape and keeps the rest.
  auto u = URL::Parse("http://h/?a=1&b=%zz&c=3");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Query().Encode(), "a=1&c=3");
}

TEST(URLTest, StringRoundTrips) {
  for (std::string_view in :
       {"https://h:8/p?q=1#f", "http://u@h/", "http://[::1]:11434/api/chat", "http://h"}) {
    auto u = URL::Parse(in);
    ASSERT_TRUE(u.ok()) << in;
    EXPECT_EQ(u->String(), in);
  }
}

TEST(IsLoopbackHostTest, OnlyTheThreeLoopbackNames) {
  struct Case {
    std::string_view host;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"::1", true},
      {"LOCALHOST", false},
      {"127.0.0.2", false},
      {"[::1]", false},
      {"localhost.example.com", false},
      {"", false},
      {"0.0.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.want) << c.host;

  // Parse strips the brackets, so a parsed IPv6 loopback host passes.
  auto u = URL::Parse("http://[::1]:11434");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(IsLoopbackHost(u->host));
}

}  // namespace
}  // namespace veskar::platform
