#include <krcommon/platform/net/URL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace krcommon::platform;

TEST(URL, AcceptsWhatRFC3986AndThePlatformAccept) {
    const char* accepted[] = {
        "https://h/p?x=1&y=2", "http://example.com", "p?y", "/absolute/path", "?only-query", "#only-fragment",
        "//host/x", "mailto:someone@example.com", "urn:isbn:0451450523", "file:///tmp/x", "http://[::1]:8080/x",
        "http://[::ffff:192.0.2.1]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7::]/",
        "http://[v1.fe80::a+en1]/", "http://h:/p", "http://h:65535/", "http://u:p@h/", "http://%41b/%7e?%2F#%3a", "http://h/p?a/b?c#d/e?f",
        "http://h/p?", "http://h/p#", "http://h/!$&'()*+,;=:@-._~", "a+b-c.d:rest", "./a:b", "a:b:c",
    };
    const char* rejected[] = {
        "", " ", "http://h/a b", "http://h/\xC3\xA9", "http://h/a\tb", "http://h/a\x7F", "http://h/\"", "http://h/<",
        "http://h/>", "http://h/a\\b", "http://h/^", "http://h/`", "http://h/{", "http://h/|", "http://h/}",
        "http://h/%zz", "http://h/%4", "http://h/%", "http://h/?q=%4g", "a#b#c", "http://h/p?q[]=1", "http://h/[x]",
        "http://h[1]/", "http://[::1/", "http://[::1]x/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/",
        "http://[12345::]/", "http://[::1.2.3.256]/", "http://[::01.2.3.4]/", "http://[fe80::1%25eth0]/", "http://[]/",
        "http://h:8a/", "http://h:-1/", "http://h:1:2/", "http://h:65536/", "http://h:99999999999", "http://a@b@c/",
        "http://u%zz@h/", "1a:b", ":x", "http://h/\n",
    };
    for (const char* text : accepted) {
        const auto url = URL::URLWithString(text);
        ASSERT_NE(url, nullptr) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }
    for (const char* text : rejected) EXPECT_EQ(URL::URLWithString(text), nullptr) << '"' << text << '"';
}

// Every byte at three places; the expected answer comes from the grammar's
// character sets, not from the parser's tables.
TEST(URL, EveryByteInHostQueryAndFragment) {
    const std::string pchar =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@";
    const auto allowed = [&](char c, std::string_view extra) {
        return pchar.find(c) != std::string::npos || extra.find(c) != std::string_view::npos;
    };
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const std::string fragment = std::string("http://h/p?q#a") + c + "b";
        EXPECT_EQ(URL::URLWithString(fragment) != nullptr, allowed(c, "/?")) << "fragment byte " << b;
        const std::string query = std::string("http://h/p?a") + c + "b";
        EXPECT_EQ(URL::URLWithString(query) != nullptr, allowed(c, "/?#")) << "query byte " << b;
        // In the host ":" starts a port ("b" is not one); "@" makes "a" the user.
        const std::string host = std::string("http://a") + c + "b/";
        EXPECT_EQ(URL::URLWithString(host) != nullptr, c != ':' && allowed(c, "/?#")) << "host byte " << b;
    }
}

TEST(URL, Accessors) {
    struct Row {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        int port;  // -1: absent
        const char* path;
        const char* query;
        const char* fragment;
        const char* lastPathComponent;
    };
    const Row rows[] = {
        {"https://h/p?x=1&y=2", "https", nullptr, nullptr, "h", -1, "/p", "x=1&y=2", nullptr, "p"},
        {"http://[::1]:8080/x", "http", nullptr, nullptr, "::1", 8080, "/x", nullptr, nullptr, "x"},
        {"HTTP://Us%41:p%3A@Ex.COM:0080/a%20b/c%2Fd/?#", "HTTP", "Us%41", "p%3A", "Ex.COM", 80, "/a b/c/d", "", "",
         "c/d"},
        {"http://u@h:/", "http", "u", nullptr, "h", -1, "/", nullptr, nullptr, "/"},
        {"http://u:@h", "http", "u", "", "h", -1, "", nullptr, nullptr, ""},
        {"http://h/a/b/", "http", nullptr, nullptr, "h", -1, "/a/b", nullptr, nullptr, "b"},
        {"file:///tmp/x.txt", "file", nullptr, nullptr, "", -1, "/tmp/x.txt", nullptr, nullptr, "x.txt"},
        {"p?y", nullptr, nullptr, nullptr, nullptr, -1, "p", "y", nullptr, "p"},
        {"//h:1/", nullptr, nullptr, nullptr, "h", 1, "/", nullptr, nullptr, "/"},
        {"mailto:a@b.c", "mailto", nullptr, nullptr, nullptr, -1, "a@b.c", nullptr, nullptr, "a@b.c"},
        {"#frag", nullptr, nullptr, nullptr, nullptr, -1, "", nullptr, "frag", ""},
        {"http://[v7.a:b]/%41", "http", nullptr, nullptr, "v7.a:b", -1, "/A", nullptr, nullptr, "A"},
        {"../x/./y/", nullptr, nullptr, nullptr, nullptr, -1, "../x/./y", nullptr, nullptr, "y"},
    };
    const auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    for (const auto& row : rows) {
        const auto url = URL::URLWithString(row.text);
        ASSERT_NE(url, nullptr) << row.text;
        SCOPED_TRACE(row.text);
        EXPECT_EQ(url->scheme(), opt(row.scheme));
        EXPECT_EQ(url->user(), opt(row.user));
        EXPECT_EQ(url->password(), opt(row.password));
        EXPECT_EQ(url->host(), opt(row.host));
        EXPECT_EQ(url->port(), row.port < 0 ? std::nullopt : std::optional<int>(row.port));
        EXPECT_EQ(url->path(), row.path);
        EXPECT_EQ(url->query(), opt(row.query));
        EXPECT_EQ(url->hasQuery(), row.query != nullptr);
        EXPECT_EQ(url->fragment(), opt(row.fragment));
        EXPECT_EQ(url->lastPathComponent(), row.lastPathComponent);
        EXPECT_EQ(url->description(), row.text);
    }
    EXPECT_EQ(URL::URLWithString("http://h/%00")->path(), std::string("/\0", 2));
    EXPECT_EQ(URL::URLWithString("http://h/a%2Fb/")->percentEncodedPath(), "/a%2Fb/");
    EXPECT_EQ(URL::URLWithString("HTTP://Us%41:p%3A@Ex.COM:0080/a%20b/c%2Fd/?#")->path(), "/a b/c/d");
}

TEST(URL, IsAnObjectThatTravelsInsideAValue) {
    const Value v(URL::URLWithString("FiLe:///p?q"));
    ASSERT_NE(v.objectAs<URL>(), nullptr);
    EXPECT_EQ(v.description(), "FiLe:///p?q");
    EXPECT_TRUE(v.objectAs<URL>()->isFileURL());
    EXPECT_FALSE(URL::URLWithString("files:///x")->isFileURL());
}

TEST(URL, FileURLWithPathEncodesAndReadsBack) {
    char pattern[] = "/tmp/krcommon-url-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto folder = root / "a b%#?";
    std::filesystem::create_directories(folder);
    const auto file = folder / "\xC3\xA9[1].txt";
    std::ofstream(file) << "x";

    const auto fileURL = URL::fileURLWithPath(file);
    ASSERT_NE(fileURL, nullptr);
    EXPECT_EQ(fileURL->absoluteString(), "file://" + root.string() + "/a%20b%25%23%3F/%C3%A9%5B1%5D.txt");
    EXPECT_TRUE(fileURL->isFileURL());
    EXPECT_EQ(fileURL->host(), "");
    EXPECT_EQ(fileURL->path(), file.string());
    EXPECT_EQ(fileURL->lastPathComponent(), "\xC3\xA9[1].txt");
    EXPECT_FALSE(fileURL->hasQuery());

    // An existing directory gets a trailing slash; path() drops it again.
    const auto folderURL = URL::fileURLWithPath(folder);
    ASSERT_NE(folderURL, nullptr);
    EXPECT_EQ(folderURL->absoluteString().back(), '/');
    EXPECT_EQ(folderURL->path(), folder.string());
    EXPECT_EQ(URL::fileURLWithPath(root / "missing")->absoluteString(), "file://" + root.string() + "/missing");

    const auto relative = URL::fileURLWithPath("rel dir/x");
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->path(), (std::filesystem::current_path() / "rel dir/x").string());
    EXPECT_EQ(URL::fileURLWithPath(""), nullptr);
    std::filesystem::remove_all(root);
}

TEST(URL, AppendingPathComponent) {
    struct Row {
        const char* base;
        const char* component;
        const char* expected;  // nullptr: no URL
    };
    const Row rows[] = {
        {"http://h/a?x#f", "b c", "http://h/a/b%20c?x#f"},
        {"http://h/a/", "b", "http://h/a/b"},
        {"http://h", "b", "http://h/b"},
        {"http://h?q", "b/c", "http://h/b/c?q"},
        {"rel", "%#?", "rel/%25%23%3F"},
        {"mailto:", "x", "mailto:x"},
        {"mailto:", "//x", nullptr},
        {"?q", "a:b", nullptr},
    };
    for (const auto& row : rows) {
        const auto url = URL::URLWithString(row.base)->URLByAppendingPathComponent(row.component);
        if (!row.expected) {
            EXPECT_EQ(url, nullptr) << row.base << " + " << row.component;
        } else {
            ASSERT_NE(url, nullptr) << row.base << " + " << row.component;
            EXPECT_EQ(url->absoluteString(), row.expected);
        }
    }
}
