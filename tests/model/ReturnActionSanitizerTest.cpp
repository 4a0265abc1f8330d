#include "model/ReturnActionSanitizer.h"
#include "model/Graphemes.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace RAS = ReturnActionSanitizer;

namespace {

std::optional<QString> web(const QString& text) {
    return RAS::sanitizedPayload(ReturnActionKind::OpenURL, text);
}

} // namespace

TEST(GraphemesTest, CountsAndCutsUserPerceivedCharacters) {
    const QString family = u"👨‍👩‍👧"_qs; // one character, five code points
    const QString accented = u"e\u0301"_qs;          // e + combining acute
    EXPECT_EQ(Graphemes::count(family + accented + u"x"_qs), 3);
    EXPECT_EQ(Graphemes::prefix(family + accented + u"x"_qs, 2), family + accented);
    EXPECT_EQ(Graphemes::prefix(u"🇩🇪🇫🇷"_qs, 1), u"🇩🇪"_qs) << "flags are never split";
    EXPECT_EQ(Graphemes::prefix(u"abc"_qs, 5), u"abc"_qs);
    EXPECT_EQ(Graphemes::prefix(u"abc"_qs, 0), QString());
}

TEST(ReturnActionSanitizerTest, WebAddressesKeepSchemeHostPortAndPathOnly) {
    EXPECT_EQ(web(u"  https://user:secret@example.com:8443/a/b?q=search#frag \n"_qs),
              u"https://example.com:8443/a/b"_qs);
    EXPECT_EQ(web(u"HTTP://Example.com"_qs), u"HTTP://Example.com"_qs)
        << "scheme checked case-blind";
    EXPECT_EQ(web(u"https://[2001:db8::1]:8080/x?token=1"_qs), u"https://[2001:db8::1]:8080/x"_qs);
    EXPECT_EQ(web(u"https://[::1]/"_qs), u"https://[::1]/"_qs);
    EXPECT_EQ(web(u"https://example.com/a%20b/%E2%82%AC?x=%41"_qs),
              u"https://example.com/a%20b/%E2%82%AC"_qs)
        << "percent-escapes are kept as written";
    EXPECT_EQ(web(u"https://例え.jp/パス?検索=語"_qs), u"https://例え.jp/パス"_qs);
    EXPECT_EQ(web(u"https://example.com?only=query"_qs), u"https://example.com"_qs);
    EXPECT_EQ(web(u"https://example.com/#/app/route?id=1"_qs), u"https://example.com/"_qs);

    EXPECT_EQ(web(u"ftp://example.com/file"_qs), std::nullopt);
    EXPECT_EQ(web(u"https:///path-without-host"_qs), std::nullopt);
    EXPECT_EQ(web(u"https:relative"_qs), std::nullopt);
    EXPECT_EQ(web(u"example.com/no-scheme"_qs), std::nullopt);
    EXPECT_EQ(web(u"https://exa mple.com/"_qs), std::nullopt);
    EXPECT_EQ(web(u"https://example.com:80a/"_qs), std::nullopt);
    EXPECT_EQ(web(u"https://example.com/%zz"_qs), std::nullopt);
    EXPECT_EQ(web(u"https://a@b@example.com/"_qs), std::nullopt);
    EXPECT_EQ(web(u"https://[::1/"_qs), std::nullopt);
}

TEST(ReturnActionSanitizerTest, DeepLinksKeepAnySchemeButLoseQueriesAndCredentials) {
    const auto link = [](const QString& text) {
        return RAS::sanitizedPayload(ReturnActionKind::DeepLink, text);
    };
    EXPECT_EQ(link(u"vscode://file/home/me/a.cpp:12?windowId=3"_qs),
              u"vscode://file/home/me/a.cpp:12"_qs);
    EXPECT_EQ(link(u"slack://channel?team=T1&id=C2"_qs), u"slack://channel"_qs);
    EXPECT_EQ(link(u"mailto:someone@example.com?subject=Hi"_qs), u"mailto:someone@example.com"_qs);
    EXPECT_EQ(link(u"zoommtg://user:pw@zoom.us/join#x"_qs), u"zoommtg://zoom.us/join"_qs);
    EXPECT_EQ(link(u"not a link"_qs), std::nullopt);
}

TEST(ReturnActionSanitizerTest, FilePayloadsArePathsOrFileAddresses) {
    const auto file = [](const QString& text) {
        return RAS::sanitizedPayload(ReturnActionKind::OpenFile, text);
    };
    EXPECT_EQ(file(u" /home/me/notes.md "_qs), u"/home/me/notes.md"_qs);
    EXPECT_EQ(file(u"file:///home/me/a%20b.txt"_qs), u"/home/me/a b.txt"_qs);
    EXPECT_EQ(file(u"FILE:///tmp/x"_qs), u"/tmp/x"_qs);
    EXPECT_EQ(file(u"notes/relative.md"_qs), std::nullopt);
    EXPECT_EQ(file(u"https://example.com/a.pdf"_qs), std::nullopt);
    EXPECT_EQ(file(u"file://"_qs), std::nullopt);
}

TEST(ReturnActionSanitizerTest, PayloadAndLabelLimitsCountCharacters) {
    const QString emoji = u"😀"_qs;
    const QString atLimit = emoji.repeated(2048);
    for (ReturnActionKind kind : {ReturnActionKind::CopyText, ReturnActionKind::RunCommand,
                                  ReturnActionKind::ActivateWindow}) {
        EXPECT_EQ(RAS::sanitizedPayload(kind, atLimit), atLimit) << "2048 emoji = 4096 units";
        EXPECT_EQ(RAS::sanitizedPayload(kind, atLimit + u"x"_qs), std::nullopt);
        EXPECT_EQ(RAS::sanitizedPayload(kind, u" \t\n "_qs), std::nullopt);
    }
    const QString longAddress = u"https://example.com/"_qs + QString(2029, u'a');
    EXPECT_EQ(Graphemes::count(longAddress), 2049);
    EXPECT_EQ(web(longAddress), std::nullopt);
    EXPECT_EQ(web(longAddress.chopped(1)), longAddress.chopped(1));

    EXPECT_EQ(RAS::sanitizedLabel(QString(200, u'L')), QString(120, u'L'));
    EXPECT_EQ(RAS::sanitizedLabel(u"e\u0301"_qs.repeated(130)), u"e\u0301"_qs.repeated(120));
    EXPECT_EQ(RAS::sanitizedLabel(u"   \n"_qs), std::nullopt);
    EXPECT_EQ(RAS::sanitizedLabel(std::nullopt), std::nullopt);
    EXPECT_EQ(RAS::sanitizedLabel(u"  Resume  "_qs), u"Resume"_qs);
}

TEST(ReturnActionSanitizerTest, ProvenancePriorityAndKindNames) {
    EXPECT_EQ(RAS::provenancePriority(u"user"_qs), 0);
    EXPECT_EQ(RAS::provenancePriority(u"detector:browser"_qs), 1);
    EXPECT_EQ(RAS::provenancePriority(u"detector:"_qs), 1);
    EXPECT_EQ(RAS::provenancePriority(u"User"_qs), 2);
    EXPECT_EQ(RAS::provenancePriority(u"ax"_qs), 2);
    QStringList raws;
    for (ReturnActionKind kind : ReturnActionKinds::allCases) {
        raws.append(ReturnActionKinds::rawValue(kind));
        EXPECT_EQ(ReturnActionKinds::fromRawValue(raws.last()), kind);
    }
    EXPECT_EQ(raws, (QStringList{u"open_url"_qs, u"open_file"_qs, u"activate_window"_qs,
                                 u"run_command"_qs, u"deep_link"_qs, u"copy_text"_qs}));
    EXPECT_EQ(ReturnActionKinds::fromRawValue(u"openURL"_qs), std::nullopt);
}
