#include "platform/io/TempFolder.h"

#include <krcommon/platform/net/URL.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace krcommon::platform;

TEST(URL, AcceptsWhatRFC3986AndThePlatformAccept) {
    const char* accepted[] = {
        "https://h/p?x=1&y=2", "http://example.com", "p?y", "/absolute/path", "?only-query", "#only-fragment",
        "//host/x", "mailto:someone@example.com", "urn:isbn:0451450523", "file:///tmp/x", "http://[::1]:8080/x",
        "http://[::ffff:192.0.2.1]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7::]/",
        "http://[v1.fe80::a+en1]/", "http://h:/p", "http://h:65535/", "http://u:p@h/", "http://%41b/%7e?%2F#%3a",
        "http://h/p?a/b?c#d/e?f", "http://h/p?", "http://h/p#", "http://h/!$&'()*+,;=:@-._~", "a+b-c.d:rest", "./a:b",
        "a:b:c",
    };
    const char* rejected[] = {  // single forbidden characters: byte by byte below
        "", "http://h/%zz", "http://h/%", "a#b#c", "http://[::1/", "http://[::1]x/", "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[1::2::3]/", "http://[12345::]/", "http://[::1.2.3.256]/", "http://[::01.2.3.4]/",
        "http://[fe80::1%25eth0]/", "http://[]/", "http://h:8a/", "http://h:-1/", "http://h:1:2/", "http://h:65536/",
        "http://h:99999999999", "http://a@b@c/", "http://u%zz@h/", "1a:b", ":x",
    };
    for (const char* text : accepted) {
        const auto url = URL::URLWithString(text);
        EXPECT_EQ(url ? url->absoluteString() : "<none>", text);
    }
    for (const char* text : rejected) EXPECT_EQ(URL::URLWithString(text), nullptr) << '"' << text << '"';

    // Every byte in host, path, query and fragment; the expected answer comes
    // from the grammar's character sets, not from the parser's tables.
    const std::string pchar = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@";
    // Each place: the text before the byte, the delimiters also allowed there, a byte refused there (":" in the host).
    const std::tuple<const char*, std::string_view, char> places[] = {
        {"http://a", "/?#", ':'}, {"http://h/a", "/?#", 0}, {"http://h/p?a", "/?#", 0}, {"http://h/p?q#a", "/?", 0}};
    for (const auto& [prefix, extra, except] : places) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const bool allowed =
                c != except && (pchar.find(c) != std::string::npos || extra.find(c) != std::string_view::npos);
            EXPECT_EQ(URL::URLWithString(prefix + std::string(1, c) + "b/") != nullptr, allowed)
                << prefix << " byte " << b;
        }
    }
}

TEST(URL, Accessors) {
    // Each row: scheme|user|password|host|port|path|query|fragment|lastPathComponent, "~" for absent.
    const std::pair<const char*, const char*> rows[] = {
        {"https://h/p?x=1&y=2", "https|~|~|h|~|/p|x=1&y=2|~|p"}, {"http://[::1]:8080/x", "http|~|~|::1|8080|/x|~|~|x"},
        {"HTTP://Us%41:p%3A@Ex.COM:0080/a%20b/c%2Fd/?#", "HTTP|Us%41|p%3A|Ex.COM|80|/a b/c/d|||c/d"},
        {"http://u@h:/", "http|u|~|h|~|/|~|~|/"}, {"http://u:@h", "http|u||h|~||~|~|"},
        {"http://h/a/b/", "http|~|~|h|~|/a/b|~|~|b"}, {"file:///tmp/x.txt", "file|~|~||~|/tmp/x.txt|~|~|x.txt"},
        {"p?y", "~|~|~|~|~|p|y|~|p"}, {"//h:1/", "~|~|~|h|1|/|~|~|/"}, {"#frag", "~|~|~|~|~||~|frag|"},
        {"mailto:a@b.c", "mailto|~|~|~|~|a@b.c|~|~|a@b.c"}, {"../x/./y/", "~|~|~|~|~|../x/./y|~|~|y"},
        {"http://[v7.a:b]/%41", "http|~|~|v7.a:b|~|/A|~|~|A"},
    };
    const auto show = [](const std::optional<std::string>& part) { return part.value_or("~") + "|"; };
    for (const auto& [text, expected] : rows) {
        const auto url = URL::URLWithString(text);
        ASSERT_NE(url, nullptr) << text;
        const auto port = url->port() ? std::optional(std::to_string(*url->port())) : std::nullopt;
        EXPECT_EQ(show(url->scheme()) + show(url->user()) + show(url->password()) + show(url->host()) + show(port) +
                      url->path() + "|" + show(url->query()) + show(url->fragment()) + url->lastPathComponent(),
                  expected)
            << text;
        EXPECT_EQ(url->isFileURL(), std::string_view(text).starts_with("file:")) << text;
    }
    EXPECT_EQ(URL::URLWithString("http://h/%00")->path(), std::string("/\0", 2));
    EXPECT_EQ(URL::URLWithString("http://h/a%2Fb/")->percentEncodedPath(), "/a%2Fb/");
    EXPECT_EQ(Value(URL::URLWithString("FiLe:///p?q")).description(), "FiLe:///p?q") << "a URL in a Value prints as its text";
    EXPECT_TRUE(URL::URLWithString("FiLe:///p?q")->isFileURL());
    EXPECT_FALSE(URL::URLWithString("files:///x")->isFileURL());
}

TEST(URL, FileURLWithPathEncodesAndReadsBack) {
    krcommon::test::TempFolder temp;
    const std::filesystem::path root(temp.path());
    const auto folder = root / "a b%#?";
    std::filesystem::create_directories(folder);
    const auto file = folder / "\xC3\xA9[1].txt";
    std::ofstream(file) << "x";

    const auto fileURL = URL::fileURLWithPath(file);
    ASSERT_NE(fileURL, nullptr);
    EXPECT_EQ(fileURL->absoluteString(), "file://" + root.string() + "/a%20b%25%23%3F/%C3%A9%5B1%5D.txt");
    EXPECT_EQ(fileURL->path(), file.string());
    // An existing directory gets a trailing slash; path() drops it again.
    const auto folderURL = URL::fileURLWithPath(folder);
    EXPECT_EQ(folderURL->absoluteString().back(), '/');
    EXPECT_EQ(folderURL->path(), folder.string());
    EXPECT_EQ(URL::fileURLWithPath(root / "missing")->absoluteString(), "file://" + root.string() + "/missing");
    EXPECT_EQ(URL::fileURLWithPath("rel dir/x")->path(), (std::filesystem::current_path() / "rel dir/x").string());
    EXPECT_EQ(URL::fileURLWithPath(""), nullptr);
}

TEST(URL, AppendingPathComponent) {
    const char* rows[][3] = {  // base, component, expected ("": no URL)
        {"http://h/a?x#f", "b c", "http://h/a/b%20c?x#f"}, {"http://h/a/", "b", "http://h/a/b"},
        {"http://h", "b", "http://h/b"}, {"http://h?q", "b/c", "http://h/b/c?q"}, {"rel", "%#?", "rel/%25%23%3F"},
        {"mailto:", "x", "mailto:x"}, {"mailto:", "//x", ""}, {"?q", "a:b", ""},
    };
    for (const auto& [base, component, expected] : rows) {
        const auto url = URL::URLWithString(base)->URLByAppendingPathComponent(component);
        EXPECT_EQ(url ? url->absoluteString() : "", expected) << base << " + " << component;
    }
}
